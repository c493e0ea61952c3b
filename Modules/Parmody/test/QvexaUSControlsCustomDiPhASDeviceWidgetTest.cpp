/*
 * Tests the DiPhAS device panel against a test device whose controls record each setter call as
 * text, so each test compares the recorded list with what the panel should send. The fixture keeps
 * a prototype widget, a host widget for the copies and one device. Panel() clones the prototype
 * into the host, hands the copy the device and clears the record, so a test sees only the calls
 * its own actions cause. Calls go out in batches, each closed by an "Apply" entry. Several tests
 * also capture log records to check the warnings the panel writes.
 */
#include <QvexaUSControlsCustomDiPhASDeviceWidget.h>

#include <vexaTestQtApplication.h>
#include <vexaUSDeviceTestSupport.h>
#include <vorlenLogSink.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using Calls = std::vector<std::string>;

  class DiPhASPanel : public ::testing::Test
  {
  protected:
    QApplication *app = vexa::test::QtApplication::Instance();
    QvexaUSControlsCustomDiPhASDeviceWidget prototype;
    QWidget host;
    vexa::test::USTestDiPhASDevice::Pointer device = vexa::test::USTestDiPhASDevice::New();
    // Members are initialised in declaration order, so the application exists before any widget,
    // and this reference is bound only after device is built; because it is a reference, Clear()
    // in Panel() empties the same record the tests read.
    vexa::test::USCallRecord &record = device->GetDiPhASControls()->Record;

    /** A copy made for showing and given the device, its start-up calls forgotten. */
    QWidget *Panel()
    {
      // Copies are made with host as their parent widget.
      QvexaUSAbstractCustomWidget *panel = prototype.CloneForQt(&host);
      panel->SetDevice(device.GetPointer());
      // Clearing after SetDevice drops the whole-form batch that setting a device sends (see the
      // first test), leaving only the calls the test itself causes.
      record.Clear();
      return panel;
    }
    template <class T>
    static T *Find(QWidget *panel, const char *name)
    {
      return vexa::test::NamedChild<T>(panel, name);
    }
  };
}

TEST_F(DiPhASPanel, SettingTheDeviceSendsTheWholeFormInOneBatchThenTheMode)
{
  QvexaUSAbstractCustomWidget *panel = prototype.CloneForQt(&host);
  // Cloning alone sends nothing; the form goes out only once a device is set.
  EXPECT_TRUE(record.Calls().empty());
  panel->SetDevice(device.GetPointer());
  // Every field of the form goes out in a single batch, in form order, closed by one Apply.
  const Calls expected = {"SetTransmitPhaseLength 4", "SetExcitationFrequency 7.5", "SetTransmitEvents 1",
                          "SetVoltage 70", "SetScanDepth 50", "SetAveragingCount 1", "SetTGCMin 10", "SetTGCMax 20",
                          "SetDataType 0", "SetPitch 0.3", "SetReconstructedSamples 2048", "SetReconstructedLines 128",
                          "SetSpeedOfSound 1480", "SetBandpassEnabled true", "SetLowCut 0", "SetHighCut 5",
                          "SetUseBModeFilter true", "SetVerticalSpacing 0.3", "SetScatteringCoefficient 15",
                          "SetCompensateScattering false", "SetSavingSettings raw false, beamformed false",
                          "SetCompensateEnergy false", "Apply",
                          // the mode, in a batch of its own, then the transmit events once more
                          "SetInterleaved false", "Apply", "SetTransmitEvents 1", "Apply"};
  EXPECT_EQ(expected, record.Calls());
  // Batch mode must be off again once the sends are done.
  EXPECT_FALSE(device->GetDiPhASControls()->GetBatchUpdate());
  EXPECT_EQ("TGC min = 10", Find<QLabel>(panel, "TimeGainCompensationMinLabel")->text());
  EXPECT_EQ("TGC max = 20", Find<QLabel>(panel, "TimeGainCompensationMaxLabel")->text());
  EXPECT_EQ("Avg. μs' [1/cm]", Find<QLabel>(panel, "labelScattering")->text());

  // a prototype given a device before its copy is built sends the form once, when it is built
  QvexaUSControlsCustomDiPhASDeviceWidget withDevice;
  withDevice.SetDevice(device.GetPointer());
  record.Clear();
  QWidget *copy = withDevice.CloneForQt(&host);
  const Calls calls = record.Calls();
  // Only calls made while cloning are recorded here; one voltage call means the copy sent the form
  // a single time.
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "SetVoltage 70"));
  EXPECT_NE(nullptr, copy);
}

TEST_F(DiPhASPanel, CrossingPartnersArePulledBack)
{
  struct Case
  {
    const char *name;
    const char *moved;
    double value;
    Calls sent;
    double settled;
  };
  // Each case moves one control while the others stand at TGC min 10 and max 20 and cut-offs low 3
  // and high 5. A move past the partner settles on the partner's value and sends it twice, each
  // time in its own batch; a move inside the range sends once. For example, a low cut of 5.2
  // against a high cut of 5 settles at 5, and a high cut of 2.5 under a low cut of 3 settles at 3.
  const std::vector<Case> cases = {
    {"TGC min above max", "TimeGainCompensationMinSlider", 30, {"SetTGCMin 20", "Apply", "SetTGCMin 20", "Apply"}, 20},
    {"TGC max below min", "TimeGainCompensationMaxSlider", 5, {"SetTGCMax 10", "Apply", "SetTGCMax 10", "Apply"}, 10},
    {"TGC min within", "TimeGainCompensationMinSlider", 15, {"SetTGCMin 15", "Apply"}, 15},
    {"low cut above high, same whole part", "LowCut", 5.2, {"SetLowCut 5", "Apply", "SetLowCut 5", "Apply"}, 5},
    {"low cut below high", "LowCut", 4.5, {"SetLowCut 4.5", "Apply"}, 4.5},
    {"high cut below low", "HighCut", 2.5, {"SetHighCut 3", "Apply", "SetHighCut 3", "Apply"}, 3},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    QWidget *panel = Panel();
    // Raising the low cut from 0 to 3 gives the high cut of 5 a partner it can cross from below.
    Find<QDoubleSpinBox>(panel, "LowCut")->setValue(3.0); // low 3, high 5
    record.Clear();
    vorlen::CapturingSink log;
    // Sliders hold whole numbers, so the slider cases use whole values; the cut-offs are double
    // spin boxes.
    if (QSlider *slider = panel->findChild<QSlider *>(c.moved))
    {
      slider->setValue(static_cast<int>(c.value));
      EXPECT_EQ(c.settled, slider->value());
      // The warning is expected exactly when the value had to be pulled back.
      EXPECT_EQ(c.settled != c.value, log.Contains("User tried to set tgcMin>tgcMax.", 0));
    }
    else
    {
      auto *box = Find<QDoubleSpinBox>(panel, c.moved);
      box->setValue(c.value);
      EXPECT_EQ(c.settled, box->value());
      EXPECT_EQ(c.settled != c.value, log.Contains("User tried to set LowCut>HighCut.", 0));
    }
    EXPECT_EQ(c.sent, record.Calls());
    // Deleting each copy keeps copies from piling up in host across cases.
    delete panel;
  }
}

TEST_F(DiPhASPanel, PitchFollowsTheNumberOfLines)
{
  QWidget *panel = Panel();
  auto *lines = Find<QSpinBox>(panel, "ReconstructedLines");
  auto *pitch = Find<QDoubleSpinBox>(panel, "PitchOfTransducer");
  // Pitch scales inversely with the line count: 128 lines give 0.3, so 1024 lines give 0.3 × 128 /
  // 1024 = 0.0375 and 256 give 0.15. The new pitch goes out in its own batch after the lines.
  lines->setValue(1024);
  EXPECT_EQ(0.0375, pitch->value());
  EXPECT_EQ(Calls({"SetReconstructedLines 1024", "Apply", "SetPitch 0.0375", "Apply"}), record.Calls());
  lines->setValue(256);
  EXPECT_DOUBLE_EQ(0.15, pitch->value());
  lines->setValue(128);
  EXPECT_DOUBLE_EQ(0.3, pitch->value());
  // Returning to 128 lines also leaves the device's stored pitch back at 0.3.
  EXPECT_DOUBLE_EQ(0.3, device->GetDiPhASControls()->GetParameters().pitch);
}

TEST_F(DiPhASPanel, RecordingLocksTheParameters)
{
  QWidget *panel = Panel();
  auto *button = Find<QPushButton>(panel, "StartStopRecord");
  const char *parameters[] = {"VerticalSpacing",
                              "SaveBeamformed",
                              "SaveRaw",
                              "TransmitPhaseLength",
                              "ExcitationFrequency",
                              "TransmitEvents",
                              "Voltage",
                              "Mode",
                              "ScanDepth",
                              "AveragingCount",
                              "TimeGainCompensationMinSlider",
                              "TimeGainCompensationMaxSlider",
                              "DataType",
                              "PitchOfTransducer",
                              "ReconstructedSamplesPerLine",
                              "ReconstructedLines",
                              "SpeedOfSound",
                              "BandpassEnabled",
                              "LowCut",
                              "HighCut",
                              "CompensateEnergy",
                              "UseBModeFilter",
                              "CompensateScattering",
                              "ScatteringCoefficient"};
  // The first click starts recording and must disable every listed parameter.
  button->click();
  EXPECT_EQ("Stop Recording", button->text());
  for (const char *name : parameters)
    EXPECT_FALSE(Find<QWidget>(panel, name)->isEnabled()) << name;
  button->click();
  EXPECT_EQ("Start Recording", button->text());
  for (const char *name : parameters)
    EXPECT_EQ(std::string(name) != "ScatteringCoefficient", Find<QWidget>(panel, name)->isEnabled()) << name;

  // With compensation checked, a start and stop leaves the coefficient enabled. The check box
  // sends its own batch between the two record pairs.
  Find<QCheckBox>(panel, "CompensateScattering")->setChecked(true);
  button->click();
  button->click();
  EXPECT_TRUE(Find<QWidget>(panel, "ScatteringCoefficient")->isEnabled());
  EXPECT_EQ(Calls({"SetRecord true", "Apply", "SetRecord false", "Apply", "SetCompensateScattering true", "Apply",
                   "SetRecord true", "Apply", "SetRecord false", "Apply"}),
            record.Calls());
}

TEST_F(DiPhASPanel, ModeSavingAndDataType)
{
  QWidget *panel = Panel();
  // Five transmit events are set first, so that interleaved mode's reset to one shows.
  Find<QSpinBox>(panel, "TransmitEvents")->setValue(5);
  record.Clear();
  Find<QComboBox>(panel, "Mode")->setCurrentText("Interleaved");
  EXPECT_EQ(1, Find<QSpinBox>(panel, "TransmitEvents")->value());
  // Interleaved mode and the forced single transmit event share one batch; the transmit events are
  // then sent once more on their own.
  EXPECT_EQ(Calls({"SetInterleaved true", "SetTransmitEvents 1", "Apply", "SetTransmitEvents 1", "Apply"}),
            record.Calls());

  record.Clear();
  Find<QCheckBox>(panel, "SaveRaw")->setChecked(true);
  Find<QComboBox>(panel, "DataType")->setCurrentText("Beamformed Data");
  Find<QComboBox>(panel, "BandpassEnabled")->setCurrentText("Off");
  // Each of the three controls sends its own batch: beamformed data goes out as data type 1, and
  // "Off" as false.
  EXPECT_EQ(Calls({"SetSavingSettings raw true, beamformed false", "Apply", "SetDataType 1", "Apply",
                   "SetBandpassEnabled false", "Apply"}),
            record.Calls());
}

TEST_F(DiPhASPanel, StateTextsArriveOnTheGuiThreadAndNeverAfterThePanel)
{
  auto *controls = device->GetDiPhASControls();
  QPointer<QWidget> panel = Panel();
  // A report made on a worker thread must not change the label directly; the label changes only
  // once the GUI thread handles events.
  std::thread worker([controls] { controls->ReportState("Scanning"); });
  worker.join();
  EXPECT_EQ("Started", Find<QLabel>(panel, "CurrentState")->text()); // not from the worker
  EXPECT_TRUE(vexa::test::QtApplication::ProcessEventsUntil(
    [&] { return Find<QLabel>(panel, "CurrentState")->text() == "Scanning"; }, std::chrono::seconds(5)));
  // the device's own words, shown as it wrote them
  controls->ReportState("<h1>probe</h1><img src=x.png> lost");
  EXPECT_TRUE(vexa::test::QtApplication::ProcessEventsUntil(
    [&] { return Find<QLabel>(panel, "CurrentState")->text() == "<h1>probe</h1><img src=x.png> lost"; }));
  // Plain text format keeps the markup in the device's words from being rendered as rich text.
  EXPECT_EQ(Qt::PlainText, Find<QLabel>(panel, "CurrentState")->textFormat());

  // a text reported while the panel goes away is dropped, and later ones reach nothing
  std::thread late([controls] { controls->ReportState("Late"); });
  late.join();
  // The panel is deleted while "Late" may still be queued, and the events handled afterwards must
  // not touch the deleted label.
  delete panel.data();
  vexa::test::QtApplication::ProcessEventsFor(std::chrono::milliseconds(20));
  controls->ReportState("After");
  vexa::test::QtApplication::ProcessEventsFor(std::chrono::milliseconds(20));
  // The QPointer going null confirms the panel is gone, and nothing reported afterwards brought it
  // back or crashed.
  EXPECT_TRUE(panel.isNull());
}

TEST_F(DiPhASPanel, WithoutDiPhASControlsNothingIsSent)
{
  // A device of the DiPhAS class that provides no DiPhAS controls.
  auto other = vexa::test::USTestDevice::New(1, "Other", "Device", "org.vexa.modules.us.USDiPhASDevice");
  vorlen::CapturingSink log;
  QvexaUSAbstractCustomWidget *panel = prototype.CloneForQt(&host);
  panel->SetDevice(other.GetPointer());
  EXPECT_EQ(std::vector<std::string>{"Did not get a custom device control interface."}, log.Texts(1));
  // Without controls, editing, clicking the record button and moving a TGC slider must all be
  // ignored quietly; the second log check finds no texts.
  Find<QSpinBox>(panel, "Voltage")->setValue(20);
  Find<QPushButton>(panel, "StartStopRecord")->click();
  Find<QSlider>(panel, "TimeGainCompensationMinSlider")->setValue(40);
  EXPECT_TRUE(log.Texts(2).empty());

  // from a DiPhAS device to another: the first one no longer reports to the panel
  panel->SetDevice(device.GetPointer());
  record.Clear();
  Find<QSpinBox>(panel, "Voltage")->setValue(30);
  // Only the new device records the edit, and as a single batch.
  EXPECT_EQ(Calls({"SetVoltage 30", "Apply"}), record.Calls());
  // The prototype reports the device class the panel is written for.
  EXPECT_EQ("org.vexa.modules.us.USDiPhASDevice", prototype.GetDeviceClass());
}
