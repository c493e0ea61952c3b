/*
 * Runs photoacoustic processing steps (beamforming, cropping, bandpass, B-mode) on images, either
 * one step at a time on a worker thread or all chosen steps over a batch of files on the GUI
 * thread. A single-step run clones the first initialised image of the selection, locks the
 * controls and starts a QThread. The worker's result or failure is posted back through m_Bridge to
 * HandleResults or HandleFailure, which add the result node or report, then unlock.
 * m_RunInProgress and m_BatchRunning keep a second run from starting. The destructor closes the
 * bridge and waits for every worker still running.
 */
#include "PAImageProcessing.h"

#include <vexaIOUtil.h>
#include <vexaImage.h>
#include <vexaLevelWindow.h>
#include <vexaLog.h>
#include <vexaPlainText.h>
#include <vexaRenderingManager.h>

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <sstream>

const std::string PAImageProcessing::VIEW_ID = "org.vexa.views.paimageprocessing";

namespace
{
  // The batch's file base name: the last piece of the path split at "/",
  // without its last five characters (".nrrd") when it has more than that.
  QString BatchBaseName(const QString &path)
  {
    // The five bytes are cut without checking the extension: "/data/scan.nrrd" gives "scan", and a
    // last piece of exactly five bytes gives an empty base.
    const std::string text = path.toUtf8().toStdString();
    const std::size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.size() >= 5)
      last = last.substr(0, last.size() - 5);
    return QString::fromUtf8(last.c_str());
  }

  // NaN and infinities fail isfinite, so a step computed by dividing by zero is rejected along
  // with zero and negative ones.
  bool PositiveFinite(double value) { return std::isfinite(value) && value > 0; }

  // A modal message box without parent, as the batch and the slots show
  // them; the texts name files and carry the service's messages, so they are
  // shown as plain text.
  void ShowMessage(const QString &text) { vexa::ExecPlainMessageBox(QMessageBox::NoIcon, QString(), text); }

  // A box of the batch, with the same text as a log record: a user who was
  // away while the batch ran finds it there too.
  void TellBatch(const QString &text, bool error = false)
  {
    // The record is written before the modal box, so it is in the log even while the box waits for
    // the user.
    if (error)
      VEXA_ERROR << text.toStdString();
    else
      VEXA_WARN << text.toStdString();
    ShowMessage(text);
  }
}

// One filter service per view, shared by every worker and by the batch. The meta-type
// registrations let Qt carry these types through queued signal deliveries.
PAImageProcessing::PAImageProcessing() : m_FilterService(vexa::PhotoacousticFilterService::New()), m_Bridge(this)
{
  qRegisterMetaType<vexa::Image::Pointer>("vexa::Image::Pointer");
  qRegisterMetaType<std::string>("std::string");
}

PAImageProcessing::~PAImageProcessing()
{
  // The workbench waits for HasRunningWork to turn false; a view destroyed
  // some other way still lets no worker outlive it. What they still send is dropped.
  m_Bridge.Close();
  // Close comes first, so results a finishing worker posts while this waits are dropped instead of
  // reaching a view being destroyed.
  WaitForWorkers();
}

void PAImageProcessing::WaitForWorkers()
{
  bool busyCursor = false;
  // QPointer entries turn null once deleteLater has deleted a finished worker, so those are
  // skipped. The running ones are waited for one after another.
  for (const QPointer<QThread> &worker : m_Workers)
    if (worker && worker->isRunning())
    {
      // The busy cursor needs a QApplication, not just a QCoreApplication. It is set once, at the
      // first worker still running, and restored once after all waits.
      if (!busyCursor && qobject_cast<QApplication *>(QCoreApplication::instance()))
      {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        busyCursor = true;
      }
      worker->wait();
    }
  if (busyCursor)
    QApplication::restoreOverrideCursor();
}

bool PAImageProcessing::HasRunningWork() const
{
  // The batch runs on the GUI thread without workers, so its flag is checked apart from the worker
  // list.
  if (m_BatchRunning)
    return true;
  for (const QPointer<QThread> &worker : m_Workers)
    if (worker && worker->isRunning())
      return true;
  return false;
}

void PAImageProcessing::SetViewFocus()
{
  // The form's widgets exist only after CreateQtPartControl.
  if (m_PartCreated)
    m_Form.buttonApplyBModeFilter->setFocus(Qt::OtherFocusReason);
}

void PAImageProcessing::CreateQtPartControl(QWidget *parent)
{
  m_Form.setupUi(parent);
  m_PartCreated = true;

  connect(m_Form.buttonApplyBModeFilter, SIGNAL(clicked()), this, SLOT(StartBmodeThread()));
  connect(m_Form.DoResampling, SIGNAL(clicked()), this, SLOT(UseResampling()));
  connect(m_Form.Logfilter, SIGNAL(clicked()), this, SLOT(UseLogfilter()));
  connect(m_Form.ResamplingValue, SIGNAL(valueChanged(double)), this, SLOT(SetResampling()));
  connect(m_Form.buttonApplyBeamforming, SIGNAL(clicked()), this, SLOT(StartBeamformingThread()));
  connect(m_Form.buttonApplyCropFilter, SIGNAL(clicked()), this, SLOT(StartCropThread()));
  connect(m_Form.buttonApplyBandpass, SIGNAL(clicked()), this, SLOT(StartBandpassThread()));
  connect(m_Form.UseImageSpacing, SIGNAL(clicked()), this, SLOT(UseImageSpacing()));
  connect(m_Form.ScanDepth, SIGNAL(valueChanged(double)), this, SLOT(UpdateImageInfo()));
  connect(m_Form.SpeedOfSound, SIGNAL(valueChanged(double)), this, SLOT(UpdateImageInfo()));
  connect(m_Form.SpeedOfSound, SIGNAL(valueChanged(double)), this, SLOT(ChangedSOSBeamforming()));
  connect(m_Form.BPSpeedOfSound, SIGNAL(valueChanged(double)), this, SLOT(ChangedSOSBandpass()));
  connect(m_Form.Samples, SIGNAL(valueChanged(int)), this, SLOT(UpdateImageInfo()));
  connect(m_Form.UseImageSpacing, SIGNAL(clicked()), this, SLOT(UpdateImageInfo()));
  connect(m_Form.boundLow, SIGNAL(valueChanged(int)), this, SLOT(LowerSliceBoundChanged()));
  connect(m_Form.boundHigh, SIGNAL(valueChanged(int)), this, SLOT(UpperSliceBoundChanged()));
  connect(m_Form.Partial, SIGNAL(clicked()), this, SLOT(SliceBoundsEnabled()));
  connect(m_Form.BatchProcessing, SIGNAL(clicked()), this, SLOT(BatchProcessing()));
  connect(m_Form.StepBeamforming, SIGNAL(clicked()), this, SLOT(UpdateSaveBoxes()));
  connect(m_Form.StepCropping, SIGNAL(clicked()), this, SLOT(UpdateSaveBoxes()));
  connect(m_Form.StepBandpass, SIGNAL(clicked()), this, SLOT(UpdateSaveBoxes()));
  connect(m_Form.StepBMode, SIGNAL(clicked()), this, SLOT(UpdateSaveBoxes()));
  connect(m_Form.UseSignalDelay, SIGNAL(clicked()), this, SLOT(UseSignalDelay()));
  connect(m_Form.IsBFImage, SIGNAL(clicked()), this, SLOT(UpdateImageInfo()));

  // start states that hold over the form's
  UpdateSaveBoxes();
  // Resampling starts off whatever the form says, with its value field disabled. The progress
  // range 0 to 100 matches the clamp in UpdateProgress.
  m_Form.SignalDelay->setEnabled(m_Form.UseSignalDelay->isChecked());
  m_Form.DoResampling->setChecked(false);
  m_Form.ResamplingValue->setEnabled(false);
  m_Form.progressBar->setMinimum(0);
  m_Form.progressBar->setMaximum(100);
  m_Form.progressBar->setVisible(false);
  m_Form.UseImageSpacing->setToolTip("Image spacing of y-Axis must be in us, x-Axis in mm.");
  m_Form.UseImageSpacing->setToolTipDuration(5000);
  m_Form.ProgressInfo->setVisible(false);
  // Hidden, but still in LockedControls.
  m_Form.UseGPUBmode->hide();
  m_Form.ScanDepth->setEnabled(!m_Form.UseImageSpacing->isChecked());
}

// Selection order decides; null nodes, non-image data and uninitialised images are skipped. Null
// when none qualifies.
vexa::DataNode::Pointer PAImageProcessing::FirstImageNode(const QList<vexa::DataNode::Pointer> &nodes)
{
  // an image without pixels yet (a device's output before its first frame) has no sizes to process
  for (const vexa::DataNode::Pointer &node : nodes)
    if (const auto *image = node ? dynamic_cast<vexa::Image *>(node->GetData().GetPointer()) : nullptr)
      if (image->IsInitialized())
        return node;
  return nullptr;
}

void PAImageProcessing::FollowSelection()
{
  // the selection may have changed while the controls were locked
  OnNodeSelectionChanged(nullptr, GetDataManagerSelection());
}

void PAImageProcessing::OnNodeSelectionChanged(wick::WorkbenchPart *, const QList<vexa::DataNode::Pointer> &nodes)
{
  if (!m_PartCreated)
    return;
  // The four warning labels show exactly when no usable image is selected.
  const bool image = FirstImageNode(nodes).IsNotNull();
  m_Form.labelWarning->setVisible(!image);
  m_Form.labelWarning2->setVisible(!image);
  m_Form.labelWarning3->setVisible(!image);
  m_Form.labelWarning4->setVisible(!image);
  // a run in progress keeps its buttons locked until it ends
  const bool enable = image && !m_RunInProgress && !m_BatchRunning;
  // The apply buttons are enabled only with an image and with neither a single run nor a batch
  // going.
  m_FocusKeeper.SetEnabledKeepingPlace(ApplyButtons(), enable);
  if (image)
    UpdateImageInfo();
}

float PAImageProcessing::TimeSpacing(unsigned int ny, double sy)
{
  const float speedOfSound = static_cast<float>(m_Form.SpeedOfSound->value());
  if (m_Form.UseImageSpacing->isChecked())
  {
    VEXA_INFO << "Calculated Scan Depth of " << (ny * sy / 1000000 * speedOfSound * 100 * 0.5) << "cm";
    return static_cast<float>(sy / 1000000);
  }
  return static_cast<float>(m_Form.ScanDepth->value() * 2 / 1000 / speedOfSound / ny);
}

void PAImageProcessing::UpdateImageInfo()
{
  if (!m_PartCreated)
    return;
  const vexa::DataNode::Pointer node = FirstImageNode(GetDataManagerSelection());
  if (!node)
    return;
  const auto *image = static_cast<vexa::Image *>(node->GetData().GetPointer());
  const unsigned int nx = image->GetDimension(0);
  const unsigned int ny = image->GetDimension(1);
  const unsigned int nz = image->GetDimension(2);
  const vexa::Vector3D spacing = image->GetGeometry()->GetSpacing();

  // Only with image spacing does the form take element count and pitch from the image; otherwise
  // the user's values stay.
  if (m_Form.UseImageSpacing->isChecked())
  {
    m_Form.ElementCount->setValue(static_cast<int>(nx));
    m_Form.Pitch->setValue(spacing[0]);
  }
  // An image with no third dimension gives 0, not -1, as the highest slice.
  const int lastSlice = nz > 0 ? static_cast<int>(nz) - 1 : 0;
  m_Form.boundLow->setMaximum(lastSlice);
  m_Form.boundHigh->setMaximum(lastSlice);

  const float speedOfSound = static_cast<float>(m_Form.SpeedOfSound->value());
  const float timeSpacing = TimeSpacing(ny, spacing[1]);
  // A beamformed image's rows are spatial (sy divided by 1000, then by the speed of sound).
  // Example: sy 0.1 and speed 1540 give ≈ 6.49e-8 s. Otherwise the acquisition's time spacing is
  // used.
  const double stepSeconds = m_Form.IsBFImage->isChecked() ? spacing[1] / 1000 / speedOfSound : timeSpacing;
  if (!PositiveFinite(stepSeconds))
  {
    VEXA_WARN << "The time between samples (" << stepSeconds
              << " s) is not positive: the bandpass limits stay as they are.";
    return;
  }
  // the highest frequency the samples carry: the Nyquist frequency
  const float limit = static_cast<float>(0.5 / stepSeconds);
  const double limitMHz = limit / 1e6;
  m_Form.BPhigh->setMaximum(limitMHz);
  m_Form.BPlow->setMaximum(limitMHz);
  std::ostringstream tip;
  tip << limitMHz << "MHz"
      << " is the maximal allowed frequency for the selected image.";
  m_Form.BPhigh->setToolTip(QString::fromStdString(tip.str()));
  m_Form.BPlow->setToolTip(QString::fromStdString(tip.str()));
  m_Form.BPhigh->setToolTipDuration(5000);
  m_Form.BPlow->setToolTipDuration(5000);
}

// Any combo text not matched falls back to Box apodization and DAS. The flag after the angle is
// true for every image type except "US Image". Pitch and reconstruction depth are divided by 1000
// on the way in.
itk::SmartPointer<vexa::BeamformingSettings> PAImageProcessing::CreateBeamformingSettings(vexa::Image::Pointer image)
{
  const QString apodizationText = m_Form.Apodization->currentText();
  const auto apodization = apodizationText == "Von Hann"  ? vexa::BeamformingSettings::Hann
                           : apodizationText == "Hamming" ? vexa::BeamformingSettings::Hamm
                                                          : vexa::BeamformingSettings::Box;
  const QString algorithmText = m_Form.BFAlgorithm->currentText();
  const auto algorithm = algorithmText == "DMAS"    ? vexa::BeamformingSettings::DMAS
                         : algorithmText == "sDMAS" ? vexa::BeamformingSettings::sDMAS
                                                    : vexa::BeamformingSettings::DAS;
  const unsigned int dims[3] = {image->GetDimension(0), image->GetDimension(1), image->GetDimension(2)};
  const float timeSpacing = TimeSpacing(dims[1], image->GetGeometry()->GetSpacing()[1]);
  const auto lines = static_cast<unsigned int>(m_Form.Lines->value());
  return vexa::BeamformingSettings::New(
    static_cast<float>(m_Form.Pitch->value() / 1000), static_cast<float>(m_Form.SpeedOfSound->value()), timeSpacing,
    static_cast<float>(m_Form.Angle->value()), m_Form.ImageType->currentText() != "US Image",
    static_cast<unsigned int>(m_Form.Samples->value()), lines, dims,
    static_cast<float>(m_Form.ReconstructionDepth->value() / 1000), m_Form.UseGPUBf->isChecked(), 16,
    vexa::BeamformingSettings::Spherical, apodization, lines, algorithm);
}

// ------------------------------------------------------------ small slots

void PAImageProcessing::LowerSliceBoundChanged()
{
  // Each bound pushes the other, so low never exceeds high. The setValue here fires the other
  // slot, which then finds nothing to change.
  if (m_Form.boundHigh->value() < m_Form.boundLow->value())
    m_Form.boundHigh->setValue(m_Form.boundLow->value());
}

void PAImageProcessing::UpperSliceBoundChanged()
{
  // The mirror of LowerSliceBoundChanged: lowering the upper bound below the lower one pulls the
  // lower one down with it.
  if (m_Form.boundHigh->value() < m_Form.boundLow->value())
    m_Form.boundLow->setValue(m_Form.boundHigh->value());
}

void PAImageProcessing::SliceBoundsEnabled()
{
  m_Form.boundLow->setEnabled(m_Form.Partial->isChecked());
  m_Form.boundHigh->setEnabled(m_Form.Partial->isChecked());
}

// m_DepthSpacing is 0 whenever resampling is off, and that 0 is what the B-mode worker and the
// batch receive.
void PAImageProcessing::UseResampling()
{
  if (m_Form.DoResampling->isChecked())
  {
    m_Form.ResamplingValue->setEnabled(true);
    m_DepthSpacing = static_cast<float>(m_Form.ResamplingValue->value());
  }
  else
  {
    m_Form.ResamplingValue->setEnabled(false);
    m_DepthSpacing = 0;
  }
}

void PAImageProcessing::UseLogfilter() { m_LogCompression = m_Form.Logfilter->isChecked(); }

void PAImageProcessing::SetResampling() { m_DepthSpacing = static_cast<float>(m_Form.ResamplingValue->value()); }

void PAImageProcessing::UseImageSpacing() { m_Form.ScanDepth->setEnabled(!m_Form.UseImageSpacing->isChecked()); }

void PAImageProcessing::UseSignalDelay() { m_Form.SignalDelay->setEnabled(m_Form.UseSignalDelay->isChecked()); }

void PAImageProcessing::UpdateSaveBoxes()
{
  m_Form.SaveBeamforming->setEnabled(m_Form.StepBeamforming->isChecked());
  m_Form.SaveCropping->setEnabled(m_Form.StepCropping->isChecked());
  m_Form.SaveBandpass->setEnabled(m_Form.StepBandpass->isChecked());
  m_Form.SaveBMode->setEnabled(m_Form.StepBMode->isChecked());
}

// The two speed-of-sound fields mirror each other. A spin box signals only when its value actually
// changes, so the pair settles after one round.
void PAImageProcessing::ChangedSOSBandpass() { m_Form.SpeedOfSound->setValue(m_Form.BPSpeedOfSound->value()); }

void PAImageProcessing::ChangedSOSBeamforming() { m_Form.BPSpeedOfSound->setValue(m_Form.SpeedOfSound->value()); }

void PAImageProcessing::PAMessageBox(std::string message)
{
  // "noMessage" ends a run without any box.
  if (message != "noMessage")
    ShowMessage(QString::fromStdString(message));
}

QList<QWidget *> PAImageProcessing::ApplyButtons() const
{
  return {m_Form.buttonApplyBModeFilter, m_Form.buttonApplyCropFilter, m_Form.buttonApplyBandpass,
          m_Form.buttonApplyBeamforming};
}

// IsBFImage is not in this list, so it stays usable while a run is going.
QList<QWidget *> PAImageProcessing::LockedControls() const
{
  return {m_Form.BatchProcessing,
          m_Form.StepBeamforming,
          m_Form.StepCropping,
          m_Form.StepBandpass,
          m_Form.StepBMode,
          m_Form.SaveBeamforming,
          m_Form.SaveCropping,
          m_Form.SaveBandpass,
          m_Form.SaveBMode,
          m_Form.DoResampling,
          m_Form.ResamplingValue,
          m_Form.Logfilter,
          m_Form.BModeMethod,
          m_Form.buttonApplyBModeFilter,
          m_Form.CutoffAbove,
          m_Form.CutoffBelow,
          m_Form.buttonApplyCropFilter,
          m_Form.BPSpeedOfSound,
          m_Form.buttonApplyBandpass,
          m_Form.Partial,
          m_Form.boundHigh,
          m_Form.boundLow,
          m_Form.BFAlgorithm,
          m_Form.ReconstructionDepth,
          m_Form.ImageType,
          m_Form.Apodization,
          m_Form.UseGPUBf,
          m_Form.UseGPUBmode,
          m_Form.BPhigh,
          m_Form.BPlow,
          m_Form.BPFalloffLow,
          m_Form.BPFalloffHigh,
          m_Form.UseImageSpacing,
          m_Form.ScanDepth,
          m_Form.Pitch,
          m_Form.ElementCount,
          m_Form.SpeedOfSound,
          m_Form.Samples,
          m_Form.Lines,
          m_Form.Angle,
          m_Form.buttonApplyBeamforming,
          m_Form.UseSignalDelay,
          m_Form.SignalDelay};
}

void PAImageProcessing::LockControls() { m_FocusKeeper.SetEnabledKeepingPlace(LockedControls(), false); }

// Enabling everything would also enable fields whose check box is off, e.g. ResamplingValue with
// DoResampling unchecked; the calls below restore those rules. UseResampling also reloads
// m_DepthSpacing from the form.
void PAImageProcessing::UnlockControls()
{
  m_FocusKeeper.SetEnabledKeepingPlace(LockedControls(), true);
  // the controls that follow a check box follow it again (the slice bounds and the delay do not)
  UpdateSaveBoxes();
  UseResampling();
  UseImageSpacing();
  // the selection may have changed while the controls were locked
  FollowSelection();
}

vexa::PhotoacousticFilterService::BModeMethod PAImageProcessing::BModeMethodFromForm() const
{
  // Any other text selects envelope detection.
  return m_Form.BModeMethod->currentText() == "Absolute Filter" ? vexa::PhotoacousticFilterService::Abs
                                                                : vexa::PhotoacousticFilterService::EnvelopeDetection;
}

PAImageProcessingSteps::BandpassValues PAImageProcessing::BandpassFromForm(
  const vexa::BeamformingSettings &settings) const
{
  // Cut-offs go from MHz to Hz. Time spacing and speed of sound come from the beamforming
  // settings, so bandpass and beamforming use the same timing.
  PAImageProcessingSteps::BandpassValues values;
  values.highPassHz = static_cast<float>(m_Form.BPhigh->value() * 1e6);
  values.lowPassHz = static_cast<float>(m_Form.BPlow->value() * 1e6);
  values.alphaHighPass = static_cast<float>(m_Form.BPFalloffHigh->value());
  values.alphaLowPass = static_cast<float>(m_Form.BPFalloffLow->value());
  values.timeSpacing = settings.GetTimeSpacing();
  values.speedOfSound = settings.GetSpeedOfSound();
  values.spatialInput = m_Form.IsBFImage->isChecked();
  return values;
}

// ------------------------------------------------------------ workers

vexa::Image::Pointer PAImageProcessing::TakeImageForRun(const char *missingText, const char *leadText)
{
  // Null in four cases: no form yet, a run or batch going, an empty selection, or no initialised
  // image in it. Only the last shows a box.
  if (!m_PartCreated || m_RunInProgress || m_BatchRunning)
  {
    if (m_RunInProgress || m_BatchRunning)
      VEXA_INFO << "A run is in progress: the new one is not started.";
    return nullptr;
  }
  const QList<vexa::DataNode::Pointer> selection = GetDataManagerSelection();
  if (selection.isEmpty())
    return nullptr;
  const vexa::DataNode::Pointer node = FirstImageNode(selection);
  if (!node)
  {
    vexa::ExecPlainMessageBox(QMessageBox::Information, "Template", missingText);
    return nullptr;
  }
  std::string name;
  if (node->GetName(name))
  {
    VEXA_INFO << leadText << "'" << name << "'.";
    m_SourceName = name;
  }
  else
  {
    VEXA_INFO << leadText << ".";
    // A single space stands as the source name of an unnamed node; the result is named this plus
    // the step's suffix.
    m_SourceName = " ";
  }
  // the worker's own copy: a live node may be rewritten while it runs
  const auto *image = static_cast<vexa::Image *>(node->GetData().GetPointer());
  return image->Clone();
}

template <class Worker>
void PAImageProcessing::ConnectWorker(Worker *worker)
{
  // The signals are taken on the worker's thread and posted through the
  // bridge, which hands them over visibly to the thread sanitizer and drops
  // them once the view is gone.
  const vexa::QtEventBridge bridge = m_Bridge;
  // The source name is captured when the worker is connected and restored before HandleResults, so
  // the result is named after the image the run started on. DirectConnection runs the lambda on
  // the worker's thread; only the posted handler runs on the view's side.
  connect(
    worker, &Worker::result, worker,
    [this, bridge, source = m_SourceName](vexa::Image::Pointer image, std::string suffix) {
      bridge.Post([this, source, image, suffix] {
        m_SourceName = source;
        HandleResults(image, suffix);
      });
    },
    Qt::DirectConnection);
  connect(
    worker, &Worker::failed, worker,
    [this, bridge](std::string message) { bridge.Post([this, message] { HandleFailure(message); }); },
    Qt::DirectConnection);
}

void PAImageProcessing::ReportStartFailure(const char *what, const vexa::GuardedFailure &failure)
{
  // `standard` marks a failure that carries a std::exception's message.
  if (failure.standard)
    VEXA_ERROR << what << " could not start: " << failure.what;
  else
    VEXA_ERROR << what << " could not start.";
  // A worker already launched keeps the controls locked and the progress shown until its own
  // result or failure arrives.
  if (!m_RunInProgress)
  {
    m_Form.progressBar->setVisible(false);
    m_Form.ProgressInfo->setVisible(false);
    UnlockControls();
  }
  ShowMessage(QString("%1 could not start: %2").arg(what, QString::fromStdString(failure.description)));
}

void PAImageProcessing::Launch(QThread *worker)
{
  m_RunInProgress = true;
  // The worker object lives on the GUI thread, so deleteLater runs from the GUI event loop after
  // the thread finishes, and its QPointer then turns null.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  // the list forgets finished workers on the way
  m_Workers.erase(std::remove_if(m_Workers.begin(), m_Workers.end(),
                                 [](const QPointer<QThread> &w) { return w.isNull() || w->isFinished(); }),
                  m_Workers.end());
  m_Workers << worker;
  worker->start(QThread::InheritPriority);
}

void PAImageProcessing::StartBeamformingThread()
{
  vexa::RunGuarded(
    [&] {
      vexa::Image::Pointer image = TakeImageForRun("Please load and select an image before starting image processing.",
                                                   "Performing beamforming for image ");
      if (!image)
        return;
      itk::SmartPointer<vexa::BeamformingSettings> settings = CreateBeamformingSettings(image);
      // Only beamforming shows the progress bar; its worker sends progress, while the other steps
      // show none.
      m_Form.progressBar->setValue(0);
      m_Form.progressBar->setVisible(true);
      m_Form.ProgressInfo->setVisible(true);
      m_Form.ProgressInfo->setText("started");
      LockControls();
      auto *worker = new BeamformingThread;
      ConnectWorker(worker);
      const vexa::QtEventBridge bridge = m_Bridge;
      connect(
        worker, &BeamformingThread::updateProgress, worker,
        [this, bridge](int percent, std::string text) {
          bridge.Post([this, percent, text] { UpdateProgress(percent, text); });
        },
        Qt::DirectConnection);
      worker->SetSettings(settings);
      // The delay is set only when checked; otherwise the worker keeps its own default.
      if (m_Form.UseSignalDelay->isChecked())
        worker->m_DelayMicroseconds = static_cast<float>(m_Form.SignalDelay->value());
      worker->SetImage(image);
      worker->SetService(m_FilterService);
      VEXA_INFO << "Started new thread for Beamforming";
      Launch(worker);
    },
    [this](const vexa::GuardedFailure &failure) { ReportStartFailure("Beamforming", failure); });
}

void PAImageProcessing::StartBmodeThread()
{
  vexa::RunGuarded(
    [&] {
      vexa::Image::Pointer image = TakeImageForRun("Please load and select an image before starting image processing.",
                                                   "Performing image processing for image ");
      if (!image)
        return;
      LockControls();
      auto *worker = new BmodeThread;
      ConnectWorker(worker);
      // Compression and depth spacing come from the values the slots keep, not read from the form
      // here.
      worker->m_Method = BModeMethodFromForm();
      worker->m_LogCompression = m_LogCompression;
      worker->m_DepthSpacing = m_DepthSpacing;
      worker->SetImage(image);
      worker->SetService(m_FilterService);
      VEXA_INFO << "Started new thread for Image Processing";
      Launch(worker);
    },
    [this](const vexa::GuardedFailure &failure) { ReportStartFailure("B-mode filtering", failure); });
}

void PAImageProcessing::StartCropThread()
{
  vexa::RunGuarded(
    [&] {
      vexa::Image::Pointer image = TakeImageForRun("Please load and select an image before starting image cropping.",
                                                   "Performing image cropping for image ");
      if (!image)
        return;
      LockControls();
      auto *worker = new CropThread;
      ConnectWorker(worker);
      worker->m_CutTop = m_Form.CutoffAbove->value();
      worker->m_CutBottom = m_Form.CutoffBelow->value();
      // Partial takes the form's bounds; otherwise every slice is cropped, e.g. 5 slices give 0 to
      // 4.
      if (m_Form.Partial->isChecked())
      {
        worker->m_LastSlice = m_Form.boundHigh->value();
        worker->m_FirstSlice = m_Form.boundLow->value();
      }
      else
      {
        worker->m_LastSlice = static_cast<int>(image->GetDimension(2)) - 1;
        worker->m_FirstSlice = 0;
      }
      worker->SetImage(image);
      worker->SetService(m_FilterService);
      VEXA_INFO << "Started new thread for Image Cropping";
      Launch(worker);
    },
    [this](const vexa::GuardedFailure &failure) { ReportStartFailure("Cropping", failure); });
}

void PAImageProcessing::StartBandpassThread()
{
  vexa::RunGuarded(
    [&] {
      vexa::Image::Pointer image = TakeImageForRun("Please load and select an image before applying a bandpass filter.",
                                                   "Performing Bandpass filter on image ");
      if (!image)
        return;
      // Bandpass builds beamforming settings only for their time spacing and speed of sound.
      // Unlike the batch, the cut-offs go to the worker without the Nyquist checks.
      itk::SmartPointer<vexa::BeamformingSettings> settings = CreateBeamformingSettings(image);
      LockControls();
      auto *worker = new BandpassThread;
      ConnectWorker(worker);
      const PAImageProcessingSteps::BandpassValues values = BandpassFromForm(*settings);
      worker->m_HighPassHz = values.highPassHz;
      worker->m_LowPassHz = values.lowPassHz;
      worker->m_AlphaLowPass = values.alphaLowPass;
      worker->m_AlphaHighPass = values.alphaHighPass;
      worker->m_TimeSpacing = values.timeSpacing;
      worker->m_SpeedOfSound = values.speedOfSound;
      worker->m_SpatialInput = values.spatialInput;
      worker->SetImage(image);
      worker->SetService(m_FilterService);
      VEXA_INFO << "Started new thread for Bandpass filter";
      Launch(worker);
    },
    [this](const vexa::GuardedFailure &failure) { ReportStartFailure("Bandpass filtering", failure); });
}

void PAImageProcessing::HandleResults(vexa::Image::Pointer image, std::string nameExtension)
{
  VEXA_INFO << "Handling results...";
  // A null image is handled as a failure, which also unlocks the controls.
  if (!image)
  {
    HandleFailure("The processing gave no image.");
    return;
  }
  // Cleared before UnlockControls, whose FollowSelection would otherwise keep the apply buttons
  // disabled.
  m_RunInProgress = false;
  vexa::RunGuarded(
    [&] {
      auto node = vexa::DataNode::New();
      node->SetData(image);
      node->SetName(m_SourceName + nameExtension);
      // The 127.5/255 default is overwritten by the node's own level window when it has one, then
      // auto-fitted to the image.
      vexa::LevelWindow levelWindow(127.5, 255);
      node->GetLevelWindow(levelWindow);
      levelWindow.SetAuto(image, true, true, 0);
      node->SetLevelWindow(levelWindow);
      GetDataStorage()->AddNode(node);
    },
    [](const vexa::GuardedFailure &failure) {
      VEXA_ERROR << "Could not add the result: " << failure.what;
      ShowMessage(QString("Could not add the result: %1").arg(QString::fromStdString(failure.description)));
    });
  // A node that could not be added is reported, yet the controls still unlock and the views still
  // fit.
  m_Form.progressBar->setVisible(false);
  m_Form.ProgressInfo->setVisible(false);
  UnlockControls();
  vexa::IRenderWindowPart *part = GetRenderWindowPart();
  // Without an open render window part, the global rendering manager is used.
  vexa::RenderingManager *manager = part ? part->GetRenderingManager() : vexa::RenderingManager::GetInstance();
  manager->FitViewsToGeometry(image->GetTimeGeometry(), vexa::RenderingManager::REQUEST_UPDATE_ALL, true);
  manager->RequestUpdateAll(vexa::RenderingManager::REQUEST_UPDATE_ALL);
  VEXA_INFO << "Handling results...[Done]";
}

void PAImageProcessing::HandleFailure(std::string message)
{
  // Cleared first, for the same reason as in HandleResults.
  m_RunInProgress = false;
  m_Form.progressBar->setVisible(false);
  m_Form.ProgressInfo->setVisible(false);
  UnlockControls();
  PAMessageBox(message);
}

void PAImageProcessing::UpdateProgress(int progress, std::string progressInfo)
{
  m_Form.progressBar->setValue(std::min(progress, 100));
  m_Form.ProgressInfo->setText(QString::fromStdString(progressInfo));
  // During the batch the GUI thread is busy with the work, so this lets the bar repaint and lets a
  // close request arrive, which the batch checks through IsCloseRequested.
  QCoreApplication::processEvents();
}

// ------------------------------------------------------------ batch

void PAImageProcessing::BatchProcessing()
{
  // Busy or not yet set up: nothing happens and no box is shown.
  if (!m_PartCreated || m_RunInProgress || m_BatchRunning)
    return;
  QStringList files;
  {
    QFileDialog dialog(nullptr, "Select Files to be processed");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(tr("Images (*.nrrd)"));
    dialog.setViewMode(QFileDialog::Detail);
    if (dialog.exec())
      files = dialog.selectedFiles();
  }
  // The folder is asked for even after the file dialog was cancelled; the empty check on the files
  // comes after.
  const QString folder = QFileDialog::getExistingDirectory(
    nullptr, tr("Select Directory To Save To"), "", QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (files.isEmpty())
    return;
  if (folder.isEmpty())
  {
    TellBatch("No folder to save the results to was chosen: nothing is processed.");
    return;
  }
  // once, so that a link swapped during the batch cannot send its results elsewhere
  QString problem;
  // Empty with `problem` set when the folder cannot be used.
  const QString resolved = PAImageProcessingBatchTargets::ResolveFolder(folder, &problem);
  if (resolved.isEmpty())
  {
    TellBatch(problem);
    return;
  }
  RunBatch(files, resolved);
}

void PAImageProcessing::RunBatch(const QStringList &files, const QString &folder)
{
  // The whole batch runs in this call on the GUI thread, so other events come in only through
  // processEvents in UpdateProgress.
  m_BatchRunning = true;
  LockControls();
  // Steps and saves are read once; index 0 beamforming, 1 cropping, 2 bandpass, 3 B-mode, as
  // ProcessBatchFile expects.
  const bool steps[4] = {m_Form.StepBeamforming->isChecked(), m_Form.StepCropping->isChecked(),
                         m_Form.StepBandpass->isChecked(), m_Form.StepBMode->isChecked()};
  const bool saves[4] = {m_Form.SaveBeamforming->isChecked(), m_Form.SaveCropping->isChecked(),
                         m_Form.SaveBandpass->isChecked(), m_Form.SaveBMode->isChecked()};
  PAImageProcessingBatchTargets targets(folder, files);
  BatchReport report;
  report.files = files.size();
  for (const QString &path : files)
  {
    // Checked before each file, so a close stops the batch between files or, through
    // ProcessBatchFile, between steps.
    if (IsCloseRequested())
    {
      VEXA_INFO << "The view is closing: batch processing stops before " << path.toStdString();
      report.stopped = true;
      break;
    }
    // a file that fails is reported, and the batch goes on with the next
    vexa::RunGuarded(
      [&] {
        // A false return and a thrown failure both count once as failed.
        if (!ProcessBatchFile(path, targets, steps, saves, report))
          ++report.failed;
      },
      [&](const vexa::GuardedFailure &failure) {
        ++report.failed;
        if (failure.standard)
          TellBatch(QString("Processing %1 failed: %2").arg(path, QString::fromStdString(failure.description)), true);
        else
          TellBatch(QString("Processing %1 failed.").arg(path), true);
      });
    m_Form.progressBar->setVisible(false);
  }
  if (!report.renamed.isEmpty())
  {
    // told once at the end, not in a box per result that would hold up the batch
    const int shown = 10;
    // Up to ten renamed results go into one box; more are all logged, and the box shows the first
    // ten. E.g. 13 gives ten lines and "and 3 more".
    const QString head = "Results saved under a numbered name (an earlier result of this batch has the plain name):";
    if (report.renamed.size() <= shown)
      TellBatch(head + "\n" + report.renamed.join("\n"));
    else
    {
      VEXA_WARN << (head + "\n" + report.renamed.join("\n")).toStdString();
      ShowMessage(head + "\n" + report.renamed.mid(0, shown).join("\n") +
                  QString("\nand %1 more (the log lists them all).").arg(report.renamed.size() - shown));
    }
  }
  const QString summary = BatchSummary(report);
  VEXA_INFO << summary.toStdString() << " (into " << folder.toStdString() << ")";
  m_Form.ProgressInfo->setText(summary);
  m_Form.ProgressInfo->setVisible(true);
  // Cleared before UnlockControls so that FollowSelection can enable the apply buttons again.
  m_BatchRunning = false;
  UnlockControls();
}

// E.g. 3 files, 5 written and 1 failed give "Batch: 3 files, 5 results written, 1 failed".
// Refusals, renames and a stop are added only when present.
QString PAImageProcessing::BatchSummary(const BatchReport &report)
{
  auto count = [](int n, const char *one, const char *many) {
    return QString("%1 %2").arg(n).arg(n == 1 ? one : many);
  };
  QString text = QString("Batch: %1, %2 written, %3 failed")
                   .arg(count(report.files, "file", "files"), count(report.written, "result", "results"))
                   .arg(report.failed);
  if (report.refused > 0)
    text += QString(", %1 not written over an input").arg(count(report.refused, "result", "results"));
  if (!report.renamed.isEmpty())
    text += QString(", %1 under a numbered name").arg(report.renamed.size());
  if (report.stopped)
    text += ", stopped when the view closed";
  return text;
}

bool PAImageProcessing::ProcessBatchFile(const QString &path,
                                         PAImageProcessingBatchTargets &targets,
                                         const bool (&steps)[4],
                                         const bool (&saves)[4],
                                         BatchReport &report)
{
  m_Form.progressBar->setValue(0);
  m_Form.progressBar->setVisible(true);
  m_Form.ProgressInfo->setVisible(true);
  m_Form.ProgressInfo->setText("loading file");
  const QString base = BatchBaseName(path);

  // Null when the file holds no image, in which case the file counts as failed.
  vexa::Image::Pointer image = vexa::IOUtil::LoadFirstAs<vexa::Image>(path.toStdString());
  if (!image)
  {
    TellBatch(QString("%1 holds no image: it is skipped.").arg(path));
    return false;
  }
  // Made once from the loaded input, so bandpass timing comes from the input's dimensions even
  // after beamforming or cropping have changed the image.
  itk::SmartPointer<vexa::BeamformingSettings> settings = CreateBeamformingSettings(image);

  // Saves the step's result, never over one of the batch's inputs nor over
  // a result of this batch (that one gets a numbered name).
  auto save = [&](const char *suffix) {
    // Saves the current `image`, which is the output of the step just run. A refused target counts
    // in `refused` and does not fail the file.
    const PAImageProcessingBatchTargets::Choice target = targets.Choose(base + suffix);
    if (target.isInput)
    {
      ++report.refused;
      TellBatch(QString("%1 is an input of this batch: the result is not saved over it.").arg(target.path));
      return;
    }
    vexa::IOUtil::Save(image, target.path.toStdString());
    targets.Written(target.path);
    ++report.written;
    if (target.renamed)
      report.renamed << QString("%1 -> %2").arg(path, target.path);
  };
  // the view may be closed while the events of a step are processed
  auto stopped = [this] { return IsCloseRequested(); };

  if (steps[0])
  {
    // Set to full before beamforming; the Beamform callback then reports progress through
    // UpdateProgress.
    m_Form.progressBar->setValue(100);
    image = PAImageProcessingSteps::Beamform(*m_FilterService, image, *settings,
                                             [this](int percent, std::string text) { UpdateProgress(percent, text); });
    if (saves[0])
      save(" beamformed");
    // A close mid-file returns true, so the file is not counted as failed; the outer loop then
    // stops before the next one.
    if (stopped())
      return true;
  }
  if (steps[1])
  {
    // the batch keeps every frame: the slice selection is the Apply button's
    m_Form.ProgressInfo->setText("cropping image");
    // The crop covers slices 0 to the last of the current image.
    image = PAImageProcessingSteps::Crop(*m_FilterService, image, m_Form.CutoffAbove->value(),
                                         m_Form.CutoffBelow->value(), 0, static_cast<int>(image->GetDimension(2)) - 1);
    if (saves[1])
      save(" cropped");
    if (stopped())
      return true;
  }
  if (steps[2])
  {
    m_Form.ProgressInfo->setText("applying bandpass");
    PAImageProcessingSteps::BandpassValues values = BandpassFromForm(*settings);
    const unsigned int rows = image->GetDimension(1);
    const double sy = image->GetGeometry()->GetSpacing()[1];
    // true cut-offs, limited by the Nyquist frequency of the rows as the service will read them
    const double stepSeconds = values.spatialInput ? sy / 1000 / values.speedOfSound : values.timeSpacing;
    const double limit = PositiveFinite(stepSeconds) && rows > 0 ? 0.5 / stepSeconds : 0;
    double high = m_Form.BPhigh->value() * 1e6;
    double low = m_Form.BPlow->value() * 1e6;
    if (low < 0)
    {
      TellBatch("LowPass too low, disabled it.");
      low = 0;
    }
    // E.g. limit 10 MHz: low 12 MHz is disabled. High 3 and low 8 are kept, while high 9 and low 8
    // disable both.
    if (low >= limit)
    {
      TellBatch("LowPass too high, disabled it.");
      low = 0;
    }
    if (high > limit)
    {
      TellBatch("HighPass too high, disabled it.");
      high = 0;
    }
    // A low-pass cut-off that is not above the high-pass one leaves no band, so both go.
    if (low != 0 && high >= low)
    {
      TellBatch("HighPass higher than LowPass, disabled both.");
      high = 0;
      low = 0;
    }
    values.highPassHz = static_cast<float>(high);
    values.lowPassHz = static_cast<float>(low);
    image = PAImageProcessingSteps::Bandpass(*m_FilterService, image, values);
    if (saves[2])
      save(" bandpassed");
    if (stopped())
      return true;
  }
  if (steps[3])
  {
    m_Form.ProgressInfo->setText("applying bmode filter");
    // Uses the slot-kept compression and depth spacing, as the Apply button does.
    image =
      PAImageProcessingSteps::BMode(*m_FilterService, image, BModeMethodFromForm(), m_LogCompression, m_DepthSpacing);
    if (saves[3])
      save(" bmode");
  }
  // True means the file was processed, even if some of its saves were refused.
  return true;
}
