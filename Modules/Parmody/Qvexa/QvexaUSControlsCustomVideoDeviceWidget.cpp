/*
 * Shows and drives the custom controls of a video ultrasound device: a probe list, a depth list
 * and four crop boxes whose changes go to the device's custom control interface. Initialize builds
 * the form once and wires the inputs. OnDeviceSet, also called from Initialize when a device is
 * already set, fetches the interface, refills probes and depths with their signals blocked, sends
 * the shown depth and shows the device's crop. m_CropArea holds the last crop the device accepted:
 * ApplyCrop falls back to it when the device refuses a new one, and CropOfTheBoxes uses it to keep
 * sides cropped beyond what a box can show. Every handler does nothing until the form exists and
 * an interface was found.
 */
#include "QvexaUSControlsCustomVideoDeviceWidget.h"

#include "QvexaUSPanelWarning.h"
#include "ui_QvexaUSControlsCustomVideoDeviceWidget.h"

#include <vexaException.h>
#include <vexaLog.h>
#include <vexaPlainText.h>
#include <vexaUSVideoDevice.h>

#include <QMessageBox>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

namespace
{
  // Title given to every WarningBox of this widget.
  const QString kTitle = "Video Device Controls";
}

QvexaUSControlsCustomVideoDeviceWidget::QvexaUSControlsCustomVideoDeviceWidget()
  : QvexaUSControlsCustomVideoDeviceWidget(nullptr)
{
}

// The generated form object is made here, but its widgets only in Initialize; until then
// m_FormBuilt stays false and the handlers return early.
QvexaUSControlsCustomVideoDeviceWidget::QvexaUSControlsCustomVideoDeviceWidget(QWidget *parent)
  : QvexaUSAbstractCustomWidget(parent), m_Controls(new Ui::QvexaUSControlsCustomVideoDeviceWidget)
{
}

// Only the form struct is deleted here; the widgets setupUi made are children of this widget and
// go with it.
QvexaUSControlsCustomVideoDeviceWidget::~QvexaUSControlsCustomVideoDeviceWidget() { delete m_Controls; }

std::string QvexaUSControlsCustomVideoDeviceWidget::GetDeviceClass() const
{
  return vexa::USVideoDevice::GetDeviceClassStatic();
}

// The copy shares the device but not the built form, so it has to be initialized on its own.
QvexaUSAbstractCustomWidget *QvexaUSControlsCustomVideoDeviceWidget::Clone(QWidget *parent) const
{
  auto *copy = new QvexaUSControlsCustomVideoDeviceWidget(parent);
  copy->SetDevice(this->GetDevice());
  return copy;
}

void QvexaUSControlsCustomVideoDeviceWidget::Initialize()
{
  // setupUi must run only once; a second call would build the widgets again.
  if (m_FormBuilt)
    return;
  m_Controls->setupUi(this);
  m_FormBuilt = true;

  // All four crop boxes feed one slot, which reads them together.
  for (QSpinBox *box : {m_Controls->crop_left, m_Controls->crop_right, m_Controls->crop_top, m_Controls->crop_bot})
    connect(box, SIGNAL(valueChanged(int)), this, SLOT(OnCropAreaChanged()));
  // Made once here, not per device: a second device must not double them.
  connect(m_Controls->m_UsDepth, SIGNAL(currentTextChanged(const QString &)), this, SLOT(OnDepthChanged()));
  connect(m_Controls->m_ProbeIdentifier, SIGNAL(currentTextChanged(const QString &)), this, SLOT(OnProbeChanged()));

  // The crop boxes stay disabled until OnDeviceSet has found an interface and shown the device's
  // crop.
  EnableCropBoxes(false);
  if (this->GetDevice().IsNotNull())
    OnDeviceSet();
}

void QvexaUSControlsCustomVideoDeviceWidget::OnDeviceSet()
{
  vexa::RunGuarded(
    [this] {
      // Reset before anything can fail, so that no crop of a former device is restored into this
      // one.
      m_CropArea = Cropping();
      m_ControlInterface = nullptr;
      // A device without a video control interface leaves m_ControlInterface null, which every
      // handler checks first.
      if (vexa::USDevice::Pointer device = this->GetDevice())
        m_ControlInterface =
          dynamic_cast<vexa::USVideoDeviceCustomControls *>(device->GetCustomControlInterface().GetPointer());
      if (!m_FormBuilt)
        return; // Initialize fills the form

      {
        // Clearing with signals blocked keeps OnProbeChanged and OnDepthChanged from sending empty
        // values to the interface.
        const QSignalBlocker probesBlocked(m_Controls->m_ProbeIdentifier);
        const QSignalBlocker depthsBlocked(m_Controls->m_UsDepth);
        m_Controls->m_ProbeIdentifier->clear();
        m_Controls->m_UsDepth->clear();
      }
      EnableCropBoxes(false);

      if (m_ControlInterface.IsNull())
      {
        const char *const text = "Did not get a custom video device control interface.";
        VEXA_WARN("QvexaUSAbstractCustomWidget")("QvexaUSControlsCustomVideoDeviceWidget") << text;
        // The boxes show zeros and stay disabled.
        ShowCrop(Cropping());
        return;
      }

      {
        const QSignalBlocker probesBlocked(m_Controls->m_ProbeIdentifier);
        // Blocked so that the first item, which becomes current, does not reach OnProbeChanged
        // before the default probe is set; a null probe shows as an empty name.
        for (const vexa::USProbe::Pointer &probe : m_ControlInterface->GetProbes())
          m_Controls->m_ProbeIdentifier->addItem(
            QIcon(), QString::fromUtf8(probe.IsNotNull() ? probe->GetName().c_str() : ""), QVariant());
      }
      m_ControlInterface->SetDefaultProbeAsCurrentProbe();
      // The depths are filled for the probe the combo box shows, which is the first one added.
      FillDepths(m_Controls->m_ProbeIdentifier->currentText().toStdString());
      // Sends the first depth, if any, because filling the list with signals blocked sent nothing.
      SendShownDepth();
      // ApplyCrop also stores the device's own crop as m_CropArea once the device takes it back.
      ApplyCrop(DeviceCrop());
      EnableCropBoxes(true);
    },
    vexa::parmody::WarningBox(this, kTitle, "set up the video device's controls"));
}

void QvexaUSControlsCustomVideoDeviceWidget::OnCropAreaChanged()
{
  // Reached only by user edits, since ShowCrop blocks the boxes' signals while it sets them.
  if (m_ControlInterface.IsNull() || !m_FormBuilt)
    return;
  vexa::RunGuarded([this] { ApplyCrop(CropOfTheBoxes()); },
                   vexa::parmody::WarningBox(this, kTitle, "crop the ultrasound image"));
}

void QvexaUSControlsCustomVideoDeviceWidget::OnDepthChanged()
{
  if (m_ControlInterface.IsNull() || !m_FormBuilt)
    return;
  bool isNumber = false;
  const double depth = m_Controls->m_UsDepth->currentText().toDouble(&isNumber); // C locale
  if (!isNumber)
    return; // an emptied list is no depth 0
  VEXA_INFO << "OnDepthChanged() " << depth;
  vexa::RunGuarded([&] { m_ControlInterface->SetNewDepth(depth); },
                   vexa::parmody::WarningBox(this, kTitle, "set the ultrasound depth"));
}

void QvexaUSControlsCustomVideoDeviceWidget::OnProbeChanged()
{
  if (m_ControlInterface.IsNull() || !m_FormBuilt)
    return;
  const std::string identifier = m_Controls->m_ProbeIdentifier->currentText().toStdString();
  // An index below 0 means the list was just emptied; the empty text is then no probe.
  if (m_Controls->m_ProbeIdentifier->currentIndex() < 0)
    return;
  vexa::RunGuarded(
    [&] {
      // After the switch the depths and crop are the new probe's, so the form is refilled and the
      // first depth sent.
      m_ControlInterface->SetNewProbeIdentifier(identifier);
      FillDepths(identifier);
      SendShownDepth();
      ApplyCrop(DeviceCrop());
    },
    vexa::parmody::WarningBox(this, kTitle, "change the probe"));
}

void QvexaUSControlsCustomVideoDeviceWidget::FillDepths(const std::string &probe)
{
  const QSignalBlocker blocked(m_Controls->m_UsDepth);
  m_Controls->m_UsDepth->clear();
  for (int depth : m_ControlInterface->GetDepthsForProbe(probe))
    m_Controls->m_UsDepth->addItem(QIcon(), QString::number(depth), QVariant());
}

void QvexaUSControlsCustomVideoDeviceWidget::SendShownDepth()
{
  // Keeps the call to the case where a depth is shown at all.
  if (m_Controls->m_UsDepth->count() > 0)
    OnDepthChanged();
}

void QvexaUSControlsCustomVideoDeviceWidget::ApplyCrop(const Cropping &crop)
{
  // Shown first so the boxes match what is tried; on refusal they are reset to m_CropArea below.
  ShowCrop(crop);
  try
  {
    // Only a vexa::Exception counts as a refusal; any other exception leaves through the caller's
    // RunGuarded without restoring.
    m_ControlInterface->SetCropArea(crop);
    m_ControlInterface->UpdateProbeCropping(crop);
    // m_CropArea changes only after both calls succeeded.
    m_CropArea = crop;
    return;
  }
  catch (const vexa::Exception &e)
  {
    VEXA_INFO << "The device refused the crop area: " << e.GetDescription();
  }

  try
  {
    // The last accepted crop is sent again so that device and probe agree with what the boxes will
    // show.
    m_ControlInterface->SetCropArea(m_CropArea);
    m_ControlInterface->UpdateProbeCropping(m_CropArea);
  }
  catch (const std::exception &e)
  {
    VEXA_ERROR << "Could not restore the last valid crop area: " << vexa::UserText(e);
  }
  ShowCrop(m_CropArea);

  // The handler goes on only after the user has closed this modal box.
  vexa::ExecPlainMessageBox(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok, nullptr,
                            "The crop area you specified is invalid.\nPlease make sure that no more pixels are "
                            "cropped than are available.");
  VEXA_WARN << "User tried to crop beyond limits of the image";
}

void QvexaUSControlsCustomVideoDeviceWidget::ShowCrop(const Cropping &crop)
{
  const QSignalBlocker left(m_Controls->crop_left), right(m_Controls->crop_right), top(m_Controls->crop_top),
    bottom(m_Controls->crop_bot);
  // a value beyond a box's maximum shows as the maximum; the device keeps the real one
  auto show = [](QSpinBox *box, std::uint32_t value) {
    box->setValue(static_cast<int>(std::min<std::uint32_t>(value, static_cast<std::uint32_t>(box->maximum()))));
  };
  show(m_Controls->crop_left, crop.left);
  show(m_Controls->crop_right, crop.right);
  show(m_Controls->crop_bot, crop.bottom);
  show(m_Controls->crop_top, crop.top);
}

QvexaUSControlsCustomVideoDeviceWidget::Cropping QvexaUSControlsCustomVideoDeviceWidget::CropOfTheBoxes() const
{
  // A box at its maximum whose side was cropped further stands for the device's value:
  // moving another box must not shrink that side to what the box can show.
  auto side = [](const QSpinBox *box, std::uint32_t accepted) -> std::uint32_t {
    // Example: the device accepted left 900 and the box, maximum 640, shows 640; changing top
    // sends left 900, while lowering left to 600 sends 600.
    const auto shown = static_cast<std::uint32_t>(box->value());
    return box->value() == box->maximum() && accepted > shown ? accepted : shown;
  };
  Cropping crop;
  crop.top = side(m_Controls->crop_top, m_CropArea.top);
  crop.bottom = side(m_Controls->crop_bot, m_CropArea.bottom);
  crop.left = side(m_Controls->crop_left, m_CropArea.left);
  crop.right = side(m_Controls->crop_right, m_CropArea.right);
  return crop;
}

QvexaUSControlsCustomVideoDeviceWidget::Cropping QvexaUSControlsCustomVideoDeviceWidget::DeviceCrop() const
{
  // Reads the crop the device now holds and copies it field by field into the widget's own
  // Cropping type.
  const vexa::USProbe::USProbeCropping_ probeCrop = m_ControlInterface->GetCropArea();
  Cropping crop;
  crop.top = probeCrop.top;
  crop.bottom = probeCrop.bottom;
  crop.left = probeCrop.left;
  crop.right = probeCrop.right;
  return crop;
}

void QvexaUSControlsCustomVideoDeviceWidget::EnableCropBoxes(bool enabled)
{
  for (QSpinBox *box : {m_Controls->crop_top, m_Controls->crop_bot, m_Controls->crop_right, m_Controls->crop_left})
    box->setEnabled(enabled);
}
