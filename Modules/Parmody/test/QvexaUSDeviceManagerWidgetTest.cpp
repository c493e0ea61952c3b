// The device manager driven by clicks over real device services: its
// buttons over every kind of selection, activation and its failures, removal,
// and whole ways through the manager and the new-device form with real
// devices (a video device on a generated clip, OpenIGTLink clients against a
// loopback server and against ports where nobody listens); on an X server, a
// view around the manager stays where it is when a focused button disables.

#include <QvexaUSDeviceManagerWidget.h>
#include <QvexaUSNewVideoDeviceWidget.h>

#include <vexaIGTLServer.h>
#include <vexaImageToIGTLMessageFilter.h>
#include <vexaImageWriteAccessor.h>
#include <vexaTestChildProcess.h>
#include <vexaTestDialogDriver.h>
#include <vexaTestQtApplication.h>
#include <vexaTestTemporaryFolder.h>
#include <vexaUSIGTLDevice.h>
#include <vexaUSDeviceTestSupport.h>
#include <vexaTestVideos.h>
#include <vexaTestXServer.h>
#include <vexaUSVideoDevice.h>
#include <vorlenLogSink.h>

#include <usGetModuleContext.h>
#include <usModuleContext.h>

#include <QApplication>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using vexa::test::DialogDriver;
using vexa::test::QtApplication;
using vexa::test::USTestDevice;

namespace
{
  // Devices of this class count as video devices: when inactive they get Edit enabled. Devices of
  // kOtherClass never do, as the case table in ButtonsFollowTheSelectedDevice shows.
  const std::string kVideoClass = "org.vexa.modules.us.USVideoDevice";
  const std::string kOtherClass = "org.vexa.modules.us.USTestDevice";
  // The text of the box the manager shows when connecting or activating returns false. Its title,
  // "Activation failed", is added in front by Texts, giving "Activation failed: Could not
  // activate…".
  const QString kActivationFailed = "Could not activate device. Check logging for details.";

  /** A device whose connection step fails by throwing, as a driver may. */
  class ThrowingDevice : public USTestDevice
  {
  public:
    vexaClassMacro(ThrowingDevice, USTestDevice);
    // The usual smart-pointer factory: the returned pointer takes a reference, and UnRegister
    // drops the one the object was made with, so the pointer is left as its owner.
    static Pointer New()
    {
      Pointer p = new ThrowingDevice;
      p->UnRegister();
      return p;
    }

  protected:
    // Uses kOtherClass, so Edit stays off and the failure cases expect "on Activate | on | off".
    ThrowingDevice() : USTestDevice(1, "Broken", "Driver", kOtherClass) {}
    // Throws instead of returning false. The manager must catch it and show "Ultrasound Devices:
    // Could not activate the device: driver crashed", leaving the device in State_Initialized.
    bool OnConnection() override { throw std::runtime_error("driver crashed"); }
  };

  // Flattens every dialog the driver has seen into "title: text", or "file dialog: title" for file
  // dialogs. A test records the count before a click and passes it as first, so only dialogs from
  // that click remain; for example, 2 seen before and 3 after gives one string.
  QStringList Texts(const DialogDriver &dialogs, int first = 0)
  {
    QStringList texts;
    for (const DialogDriver::Shown &shown : dialogs.ShownDialogs())
      texts << (shown.kind == DialogDriver::Shown::FileDialog ? "file dialog: " + shown.title
                                                              : shown.title + ": " + shown.text);
    return texts.mid(first);
  }

  /** A port on the loopback address where nobody listens (kept bound, so nobody will). */
  class ClosedPort
  {
  public:
    // Binds a TCP socket to loopback port 0 so the kernel picks a free port, then reads it back
    // with getsockname. listen is never called, so connections are refused. If any step fails,
    // m_Port stays 0, which the test asserts against.
    ClosedPort()
    {
      m_Socket = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // In-out argument: getsockname needs the buffer size and writes back the size it filled.
      socklen_t length = sizeof(address);
      if (m_Socket >= 0 && ::bind(m_Socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
          ::getsockname(m_Socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_Port = ntohs(address.sin_port);
    }
    // Closing releases the port; until then no other socket can bind it.
    ~ClosedPort()
    {
      if (m_Socket >= 0)
        ::close(m_Socket);
    }
    int Port() const { return m_Port; }

  private:
    int m_Socket = -1;
    int m_Port = 0;
  };

  // Each test gets a freshly shown manager, a dialog driver that answers queued boxes, and a
  // temporary folder. Devices reach the manager as registered services, and its list updates from
  // service events. Because of that, most checks poll the event loop rather than read state once.
  class DeviceManager : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      // Waiting for exposure makes sure clicks and grabs reach a mapped, painted window.
      manager.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    }
    void TearDown() override
    {
      // Unregisters whatever a test left behind, then waits for the list to empty, so the next
      // test starts with no entries. The next two checks fail a test that left the wait cursor set
      // or queued an answer no dialog took.
      for (const vexa::USDevice::Pointer &device : vexa::test::RegisteredUSDevices())
        device->UnregisterOnService();
      EXPECT_TRUE(QtApplication::ProcessEventsUntil([this] { return List()->count() == 0; }));
      EXPECT_EQ(nullptr, QApplication::overrideCursor());
      EXPECT_EQ(0, dialogs.PendingAnswers()) << "a dialog the test expected did not come";
    }

    // Looked up by object name; returns null if the form has no such child.
    QListWidget *List() { return manager.findChild<QListWidget *>("m_ServiceList"); }
    QPushButton *Button(const char *name) { return manager.findChild<QPushButton *>(name); }
    void Click(const char *name) { QTest::mouseClick(Button(name), Qt::LeftButton); }

    /** "<Activate enabled> <its text> | <Remove enabled> | <Edit enabled>", e.g. "on Activate | on | off". */
    std::string Buttons()
    {
      const auto on = [](QPushButton *b) { return std::string(b->isEnabled() ? "on" : "off"); };
      // The Activate text is part of the string because the same button toggles between Activate
      // and Deactivate.
      return on(Button("m_BtnActivate")) + " " + Button("m_BtnActivate")->text().toStdString() + " | " +
             on(Button("m_BtnRemove")) + " | " + on(Button("m_BtnEdit"));
    }
    bool WaitForButtons(const std::string &expected)
    {
      // Returns false only if ProcessEventsUntil gives up before the buttons match.
      return QtApplication::ProcessEventsUntil([&] { return Buttons() == expected; });
    }
    bool WaitForEntries(int count)
    {
      return QtApplication::ProcessEventsUntil([&] { return List()->count() == count; });
    }

    /** A registered test device (the list selects it when it is the only one). */
    USTestDevice::Pointer Register(const std::string &deviceClass, const std::string &model = "Model")
    {
      // Initialize registers the device as a service, which is how the manager learns of it. An
      // entry appears only after the event loop runs, hence WaitForEntries after each call.
      USTestDevice::Pointer device = USTestDevice::New(1, "Maker", model, deviceClass);
      EXPECT_TRUE(device->Initialize());
      return device;
    }

    // Declared first so the application exists before the widget members below are built. Members
    // are built in order and destroyed in reverse, so the manager goes before the dialog driver
    // and the application.
    QApplication *app = QtApplication::Instance();
    DialogDriver dialogs;
    vexa::test::TemporaryFolder folder;
    QvexaUSDeviceManagerWidget manager;
  };
}

TEST_F(DeviceManager, IsBuiltAsDesigned)
{
  // The size, title and texts the manager's designed form gives it right after construction, with
  // nothing selected.
  EXPECT_EQ(QSize(405, 234), manager.size());
  EXPECT_EQ("QvexaUSDeviceManagerWidget", manager.windowTitle());
  EXPECT_EQ("org.vexa.views.QvexaUSDeviceManagerWidget", QvexaUSDeviceManagerWidget::VIEW_ID);
  EXPECT_EQ("New Video Device", Button("m_BtnNewDevice")->text());
  EXPECT_EQ("Remove", Button("m_BtnRemove")->text());
  EXPECT_EQ("Edit Video Device", Button("m_BtnEdit")->text());
  EXPECT_EQ("off Activate | off | off", Buttons());
  EXPECT_FALSE(Button("m_BtnNewDevice")->icon().isNull());
  EXPECT_FALSE(Button("m_BtnRemove")->icon().isNull());

  // the form is built and connected once, however often it is asked for; the list is set up anew
  USTestDevice::Pointer device = Register(kOtherClass);
  ASSERT_TRUE(WaitForEntries(1));
  // Builds the part control a second time on the same manager. One click must still emit the
  // signal exactly once, where a doubled connection would make it 2. The list must again show the
  // one device.
  manager.CreateQtPartControl(&manager);
  QSignalSpy newDevice(&manager, SIGNAL(NewDeviceButtonClicked()));
  Click("m_BtnNewDevice");
  EXPECT_EQ(1, newDevice.count());
  ASSERT_TRUE(WaitForEntries(1));
  EXPECT_EQ("Maker Model", List()->item(0)->text());
}

TEST_F(DeviceManager, ButtonsFollowTheSelectedDevice)
{
  // Each case registers a device alone so the list selects it, brings it into a state, and expects
  // a button string. Edit is on only for an inactive video device, and Activate reads Deactivate
  // only while the device is active.
  const vexa::USDevice::PropertyKeys &keys = vexa::USDevice::GetPropertyKeys();
  struct Case
  {
    const char *name;
    std::string deviceClass;
    std::function<void(USTestDevice *)> bring; // into the state to show
    std::string buttons;
  };
  const std::vector<Case> cases = {
    {"video device, inactive", kVideoClass, [](USTestDevice *) {}, "on Activate | on | on"},
    {"video device, connected", kVideoClass, [](USTestDevice *d) { d->Connect(); }, "on Activate | on | on"},
    {"video device, active", kVideoClass,
     [](USTestDevice *d) {
       d->Connect();
       d->Activate();
     },
     "on Deactivate | on | off"},
    {"other device, inactive", kOtherClass, [](USTestDevice *) {}, "on Activate | on | off"},
    {"other device, active", kOtherClass,
     [](USTestDevice *d) {
       d->Connect();
       d->Activate();
     },
     "on Deactivate | on | off"},
    {"a device deactivated by others", kVideoClass,
     [this](USTestDevice *d) {
       d->Connect();
       d->Activate();
       EXPECT_TRUE(WaitForButtons("on Deactivate | on | off"));
       d->Deactivate();
     },
     "on Activate | on | on"},
  };
  // With no entry selected, all three buttons are disabled.
  const auto nothingSelected = [this] {
    return !Button("m_BtnActivate")->isEnabled() && !Button("m_BtnRemove")->isEnabled() &&
           !Button("m_BtnEdit")->isEnabled();
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    USTestDevice::Pointer device = Register(c.deviceClass);
    ASSERT_TRUE(WaitForEntries(1));
    c.bring(device);
    EXPECT_TRUE(WaitForButtons(c.buttons)) << Buttons();
    // Unregistered each round so the next case again has a single, selected entry.
    device->UnregisterOnService();
    EXPECT_TRUE(QtApplication::ProcessEventsUntil(nothingSelected)) << Buttons();
  }

  // is-active texts as other device libraries may publish them: only exactly "false" is inactive
  for (const char *isActive : {"False", "FALSE", "0", "", "true"})
  {
    SCOPED_TRACE(isActive);
    // Not initialized: registered by hand with properties chosen here. The is-active property
    // therefore carries the text under test, whatever the device's own state. For example, "False"
    // with a capital F still shows Deactivate.
    USTestDevice::Pointer device = USTestDevice::New(1, "Maker", "Model", kVideoClass);
    us::ServiceProperties properties;
    properties[keys.US_PROPKEY_DISPLAYNAME] = std::string("Foreign");
    properties[keys.US_PROPKEY_DEVICECLASS] = kVideoClass;
    properties[keys.US_PROPKEY_ISACTIVE] = std::string(isActive);
    // The handle is kept so this registration can be withdrawn without UnregisterOnService.
    us::ServiceRegistration<vexa::USDevice> registration =
      us::GetModuleContext()->RegisterService<vexa::USDevice>(device.GetPointer(), properties);
    EXPECT_TRUE(WaitForButtons("on Deactivate | on | off")) << Buttons();
    registration.Unregister();
    EXPECT_TRUE(QtApplication::ProcessEventsUntil(nothingSelected)) << Buttons();
  }
  // No case above may raise a dialog.
  EXPECT_TRUE(Texts(dialogs).isEmpty());
}

TEST_F(DeviceManager, ActivatesAndDeactivatesTheSelectedDevice)
{
  USTestDevice::Pointer device = Register(kVideoClass);
  ASSERT_TRUE(WaitForEntries(1));
  ASSERT_TRUE(WaitForButtons("on Activate | on | on"));
  QSignalSpy activated(&manager, SIGNAL(DeviceActivated()));

  // The click connects, then activates. The buttons are refreshed within the click, so they are
  // checked without waiting.
  Click("m_BtnActivate");
  EXPECT_TRUE(device->GetIsActive());
  EXPECT_EQ(1, activated.count());
  EXPECT_EQ("on Deactivate | on | off", Buttons()) << "refreshed at once";

  // The second click deactivates and disconnects, back to State_Initialized. Only activation emits
  // DeviceActivated, so the count stays 1.
  Click("m_BtnActivate");
  EXPECT_EQ(vexa::USDevice::State_Initialized, device->GetDeviceState()) << "deactivated and disconnected";
  EXPECT_EQ(1, activated.count());
  EXPECT_EQ("on Activate | on | on", Buttons());

  // a connected device is not connected again
  ASSERT_TRUE(device->Connect());
  // Clears the step record so it holds just the calls from the next click: OnActivation alone,
  // with no OnConnection.
  device->Steps.Clear();
  Click("m_BtnActivate");
  EXPECT_EQ(std::vector<std::string>{"OnActivation"}, device->Steps.Calls());
  EXPECT_EQ(2, activated.count());

  // Edit hands the selected device on
  Click("m_BtnActivate");
  QSignalSpy edit(&manager, SIGNAL(EditDeviceButtonClicked(vexa::USDevice::Pointer)));
  Click("m_BtnEdit");
  ASSERT_EQ(1, edit.count());
  // Compares pointers, so the signal must carry the very device object that is selected.
  EXPECT_EQ(vexa::USDevice::Pointer(device.GetPointer()), edit.at(0).at(0).value<vexa::USDevice::Pointer>());
  EXPECT_TRUE(Texts(dialogs).isEmpty());
}

TEST_F(DeviceManager, FailuresAreShownAndTheWidgetKeepsWorking)
{
  struct Case
  {
    const char *name;
    std::function<USTestDevice::Pointer()> make;
    QString shown;
    vexa::USDevice::DeviceStates after;
  };
  // Each case fails at a different stage, and the state afterwards shows how far it got. A refused
  // connection leaves State_Initialized. A refused activation leaves the device State_Connected,
  // not disconnected. A throw in connecting leaves State_Initialized.
  const std::vector<Case> cases = {
    {"connecting fails",
     [] {
       USTestDevice::Pointer d = USTestDevice::New(1, "Maker", "Model", kOtherClass);
       d->FailConnection = true;
       return d;
     },
     "Activation failed: " + kActivationFailed, vexa::USDevice::State_Initialized},
    {"activating fails",
     [] {
       USTestDevice::Pointer d = USTestDevice::New(1, "Maker", "Model", kOtherClass);
       d->FailActivation = true;
       return d;
     },
     "Activation failed: " + kActivationFailed, vexa::USDevice::State_Connected},
    {"the driver throws", [] { return USTestDevice::Pointer(ThrowingDevice::New().GetPointer()); },
     "Ultrasound Devices: Could not activate the device: driver crashed", vexa::USDevice::State_Initialized},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    USTestDevice::Pointer device = c.make();
    ASSERT_TRUE(device->Initialize());
    ASSERT_TRUE(WaitForEntries(1));
    ASSERT_TRUE(WaitForButtons("on Activate | on | off"));
    // Counted before the click so Texts reads only the box this click raises.
    const int shown = Texts(dialogs).size();
    // Queues Ok for the modal box; without a queued answer its exec would not return. TearDown
    // checks the answer was used.
    dialogs.AnswerMessageBox(QMessageBox::Ok);
    QSignalSpy activated(&manager, SIGNAL(DeviceActivated()));
    Click("m_BtnActivate");
    EXPECT_EQ(QStringList{c.shown}, Texts(dialogs, shown));
    // The wait cursor set for activation must be restored on both the false-return and the
    // exception paths.
    EXPECT_EQ(nullptr, QApplication::overrideCursor()) << "the wait cursor is gone";
    EXPECT_EQ(0, activated.count());
    EXPECT_EQ(c.after, device->GetDeviceState());
    EXPECT_EQ("on Activate | on | off", Buttons());
    device->UnregisterOnService();
    ASSERT_TRUE(WaitForEntries(0));
  }

  // connecting alone (reached through the meta-object system only)
  USTestDevice::Pointer device = Register(kOtherClass);
  ASSERT_TRUE(WaitForEntries(1));
  // An enabled Activate means the new entry is selected, which the slot below acts on.
  ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return Button("m_BtnActivate")->isEnabled(); }));
  device->FailConnection = true;
  const int shown = Texts(dialogs).size();
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  // The slot toggles the connection: it connects a disconnected device and disconnects a connected
  // one. So the three calls fail with a box, then connect, then disconnect.
  ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "OnClickedDisconnectDevice"));
  EXPECT_EQ(QStringList{"Connecting failed: Could not connect to device. Check logging for details."},
            Texts(dialogs, shown));
  device->FailConnection = false;
  ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "OnClickedDisconnectDevice"));
  EXPECT_TRUE(device->GetIsConnected());
  ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "OnClickedDisconnectDevice"));
  EXPECT_FALSE(device->GetIsConnected());
}

TEST_F(DeviceManager, RemovesDevicesOfEveryClassAndDisconnectsAll)
{
  USTestDevice::Pointer other = Register(kOtherClass, "Other");
  USTestDevice::Pointer video = Register(kVideoClass, "Video");
  ASSERT_TRUE(WaitForEntries(2));
  ASSERT_TRUE(other->Connect());
  ASSERT_TRUE(video->Connect());
  vorlen::CapturingSink sink;
  // Disconnects every registered device whatever its class, and logs the line checked at level 0
  // through the capturing sink.
  manager.DisconnectAllDevices();
  EXPECT_FALSE(other->GetIsConnected());
  EXPECT_FALSE(video->GetIsConnected());
  EXPECT_TRUE(sink.Contains("Disconnected ALL US devises!", 0));

  // the first entry (the other class) is selected; active devices go too
  ASSERT_TRUE(other->Connect());
  ASSERT_TRUE(other->Activate());
  ASSERT_TRUE(WaitForButtons("on Deactivate | on | off"));
  // Remove takes even an active device down to State_NoState and out of the list.
  Click("m_BtnRemove");
  EXPECT_EQ(vexa::USDevice::State_NoState, other->GetDeviceState());
  ASSERT_TRUE(WaitForEntries(1));
  EXPECT_EQ("Maker Video", List()->item(0)->text());
  EXPECT_TRUE(WaitForButtons("on Activate | on | on")) << "the remaining device is selected";
  Click("m_BtnRemove");
  ASSERT_TRUE(WaitForEntries(0));
  EXPECT_TRUE(WaitForButtons("off Activate | off | off"));
  EXPECT_TRUE(vexa::test::RegisteredUSDevices().empty());

  sink.Clear();
  // With no devices left it still logs exactly one line, the same one.
  manager.DisconnectAllDevices();
  EXPECT_EQ(std::vector<std::string>{"Disconnected ALL US devises!"}, sink.Texts(0));
  EXPECT_TRUE(Texts(dialogs).isEmpty());
}

namespace
{
  /** The manager and the form, connected as the ultrasound view connects them. */
  class DeviceWays : public DeviceManager
  {
  protected:
    void SetUp() override
    {
      DeviceManager::SetUp();
      // Wired like the ultrasound view: New makes the form create a device, and Edit hands it the
      // selected device.
      QObject::connect(&manager, SIGNAL(NewDeviceButtonClicked()), &form, SLOT(CreateNewDevice()));
      QObject::connect(&manager, SIGNAL(EditDeviceButtonClicked(vexa::USDevice::Pointer)), &form,
                       SLOT(EditDevice(vexa::USDevice::Pointer)));
      form.show();
    }

    // Looked up as QAbstractButton so radio buttons and push buttons are clicked alike.
    void FormClick(const char *name) { QTest::mouseClick(form.findChild<QAbstractButton *>(name), Qt::LeftButton); }

    /** Fills in an OpenIGTLink client on the form and presses done. */
    void CreateClient(const QString &host, int port)
    {
      Click("m_BtnNewDevice");
      FormClick("m_RadioOIGTLClientSource");
      auto *hostEdit = form.findChild<QLineEdit *>("m_OIGTLClientHost");
      // Selecting first makes the typed host replace the text the form starts with.
      hostEdit->selectAll();
      QTest::keyClicks(hostEdit, host);
      // The port is set directly, since typing into a spin box would append to its value.
      form.findChild<QSpinBox *>("m_OIGTLClientPort")->setValue(port);
      FormClick("m_BtnDone");
    }

    QvexaUSNewVideoDeviceWidget form;
  };

  /** A 32 x 16 image of 16-bit ramps as an OpenIGTLink image message. */
  vexa::IGTLMessage::Pointer ImageMessage()
  {
    // Pixel i holds i, so values run 0 to 511 across the 16 rows of 32.
    vexa::Image::Pointer image = vexa::Image::New();
    const unsigned int size[2] = {32, 16};
    image->Initialize(vexa::CreateScalarPixelType<unsigned short>(), 2, size);
    {
      vexa::ImageWriteAccessor access(image);
      auto *pixels = static_cast<unsigned short *>(access.GetData());
      for (unsigned int i = 0; i < 32 * 16; ++i)
        pixels[i] = static_cast<unsigned short>(i);
    }
    vexa::ImageToIGTLMessageFilter::Pointer filter = vexa::ImageToIGTLMessageFilter::New();
    filter->SetInput(image);
    filter->Update();
    vexa::IGTLMessage::Pointer message = filter->GetOutput();
    return message;
  }
}

TEST_F(DeviceWays, AVideoDeviceOnAClipFromCreationToRemoval)
{
  const std::string clip = folder.File("clip.avi");
  // Ten frames of 64 by 48, the size the device output is checked against below.
  vexa::test::WriteNumberedVideo(clip, 10, 64, 48);

  Click("m_BtnNewDevice");
  // Queued before the click, because the file dialog is modal and takes this path as its answer.
  dialogs.AnswerFileDialog(QString::fromStdString(clip));
  FormClick("m_OpenFileButton");
  FormClick("m_BtnDone");
  ASSERT_TRUE(WaitForEntries(1));
  // The form sets no manufacturer or model here, so the entry shows the "Unknown" texts.
  EXPECT_EQ("Unknown Manufacturer Unknown Model", List()->item(0)->text());
  ASSERT_TRUE(WaitForButtons("on Activate | on | on"));
  const std::vector<vexa::USDevice::Pointer> devices = vexa::test::RegisteredUSDevices();
  ASSERT_EQ(1u, devices.size());
  vexa::USDevice::Pointer device = devices[0];

  QSignalSpy activated(&manager, SIGNAL(DeviceActivated()));
  Click("m_BtnActivate");
  ASSERT_EQ(1, activated.count());
  ASSERT_TRUE(device->GetIsActive());
  EXPECT_EQ("on Deactivate | on | off", Buttons());
  // the pipeline as a view runs it: update until the clip's frames arrive
  EXPECT_TRUE(QtApplication::ProcessEventsUntil([&] {
    // Marking the device modified makes each Update run the pipeline again rather than return the
    // last, possibly empty, output.
    device->Modified();
    device->Update();
    return !device->GetOutput()->IsEmpty();
  }));
  EXPECT_EQ(64u, device->GetOutput()->GetDimension(0));
  EXPECT_EQ(48u, device->GetOutput()->GetDimension(1));

  // Deactivating through the manager also disconnects, as for test devices.
  Click("m_BtnActivate");
  EXPECT_FALSE(device->GetIsConnected());
  ASSERT_TRUE(WaitForButtons("on Activate | on | on"));

  // edit through the manager: the form gets the device
  Click("m_BtnEdit");
  EXPECT_EQ("Apply Changes", form.findChild<QPushButton *>("m_BtnDone")->text());
  auto *model = form.findChild<QLineEdit *>("m_Model");
  model->selectAll();
  QTest::keyClicks(model, "Renamed");
  FormClick("m_BtnDone");
  // Apply Changes writes the typed model into the device name. The list learns of it through the
  // service, hence the polling below.
  EXPECT_EQ("Renamed", device->GetName());
  EXPECT_TRUE(
    QtApplication::ProcessEventsUntil([&] { return List()->item(0)->text() == "Unknown Manufacturer Renamed"; }));

  Click("m_BtnRemove");
  ASSERT_TRUE(WaitForEntries(0));
  EXPECT_TRUE(vexa::test::RegisteredUSDevices().empty());
  EXPECT_EQ(QStringList{"file dialog: Open Video File"}, Texts(dialogs));
}

TEST_F(DeviceWays, AnOpenIGTLinkClientAgainstATestServer)
{
  vexa::IGTLServer::Pointer server = vexa::IGTLServer::New(true);
  // Port 0 lets the system choose; the client is given the number the server reports after
  // opening.
  server->SetPortNumber(0);
  ASSERT_TRUE(server->OpenConnection());
  ASSERT_TRUE(server->StartCommunication());

  CreateClient("127.0.0.1", server->GetPortNumber());
  ASSERT_TRUE(WaitForEntries(1));
  // A client is not of the video class, so Edit stays off.
  ASSERT_TRUE(WaitForButtons("on Activate | on | off"));
  vexa::USDevice::Pointer device = vexa::test::RegisteredUSDevices().at(0);

  Click("m_BtnActivate");
  ASSERT_TRUE(device->GetIsActive());
  EXPECT_EQ("on Deactivate | on | off", Buttons());
  // Sending before the client has connected would reach nobody, so this waits for exactly one
  // connection.
  ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return server->GetNumberOfConnections() == 1; }));
  vexa::IGTLMessage::Pointer message = ImageMessage();
  // Each poll sends the image again and gives it 5 ms to arrive, until the device output is no
  // longer empty.
  EXPECT_TRUE(QtApplication::ProcessEventsUntil([&] {
    server->SendMessage(message);
    QtApplication::ProcessEventsFor(std::chrono::milliseconds(5));
    device->Modified();
    device->Update();
    return !device->GetOutput()->IsEmpty();
  }));
  EXPECT_EQ(32u, device->GetOutput()->GetDimension(0));

  // the server goes away: the device deactivates itself, and the buttons say so
  server->CloseConnection();
  // The device notices the lost server on its own; the buttons follow by event, so they are
  // polled.
  EXPECT_TRUE(WaitForButtons("on Activate | on | off")) << Buttons();
  EXPECT_FALSE(device->GetIsActive());

  Click("m_BtnRemove");
  ASSERT_TRUE(WaitForEntries(0));
  EXPECT_TRUE(Texts(dialogs).isEmpty());
}

TEST_F(DeviceWays, AnOpenIGTLinkClientWhereNobodyListensFailsInTime)
{
  // Kept for the whole test so the port stays bound and refused in every round.
  const ClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  struct Case
  {
    const char *name;
    QString host;
    int port;
  };
  // 192.0.2.1 is reserved for documentation: never routed, so the connection cannot succeed
  for (const Case &c :
       {Case{"a closed port", "127.0.0.1", closed.Port()}, Case{"an unreachable address", "192.0.2.1", 18944}})
  {
    SCOPED_TRACE(c.name);
    CreateClient(c.host, c.port);
    ASSERT_TRUE(WaitForEntries(1));
    ASSERT_TRUE(WaitForButtons("on Activate | on | off"));
    const int shown = Texts(dialogs).size();
    dialogs.AnswerMessageBox(QMessageBox::Ok);
    // Activation runs inside the click, so timing the click times the whole connect attempt.
    const auto start = std::chrono::steady_clock::now();
    Click("m_BtnActivate");
    const auto took = std::chrono::steady_clock::now() - start;
    // Ostrel gives up after its 5 s connect time-out; the kernel alone would wait about two minutes
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(QStringList{"Activation failed: " + kActivationFailed}, Texts(dialogs, shown));
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
    EXPECT_EQ("on Activate | on | off", Buttons());
    Click("m_BtnRemove");
    ASSERT_TRUE(WaitForEntries(0));
  }
}

TEST_F(DeviceWays, Screenshots)
{
  // what a person sees: both widgets drawn with a device listed (PNGs in the build tree)
  USTestDevice::Pointer device = Register(kVideoClass, "L14 Linear");
  ASSERT_TRUE(WaitForEntries(1));
  ASSERT_TRUE(WaitForButtons("on Activate | on | on"));
  // Opens the form for a new device directly, without the manager's button.
  form.CreateNewDevice();
  // a probe with depths, so that the editor shows its values
  auto *name = form.findChild<QLineEdit *>("m_ProbeNameLineEdit");
  QTest::keyClicks(name, "Linear");
  FormClick("m_AddNewProbePushButton");
  QTest::keyClicks(form.findChild<QLineEdit *>("m_AddDepths"), "30,50");
  FormClick("m_BtnAddDepths");
  // Lets layouts settle before sizes are read and the widgets grabbed.
  QtApplication::ProcessEventsFor(std::chrono::milliseconds(50));
  for (QWidget *widget : std::initializer_list<QWidget *>{&manager, &form})
  {
    // the height a host's layout gives it at this width (a top-level window ignores the word wrap)
    if (widget->hasHeightForWidth())
      widget->resize(widget->width(), widget->heightForWidth(widget->width()));
    QtApplication::ProcessEventsFor(std::chrono::milliseconds(50));
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QString name = widget->objectName() + ".png";
    EXPECT_TRUE(image.save(name)) << name.toStdString();
    // not blank: more than the background colour
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int differing = 0;
    for (int y = 0; y < image.height(); y += 4)
      for (int x = 0; x < image.width(); x += 4)
        differing += image.pixel(x, y) != background;
    EXPECT_GT(differing, 100) << name.toStdString();

    // nothing squashed or cut: every shown control has the room its contents need
    for (QWidget *child : widget->findChildren<QWidget *>())
    {
      // the form's own widgets (Qt's inner ones, "qt_...", size themselves)
      if (!child->isVisible() || child->objectName().isEmpty() || child->objectName().startsWith("qt_") ||
          qobject_cast<QAbstractScrollArea *>(child))
        continue;
      const QSize needed = child->minimumSizeHint();
      if (auto *label = qobject_cast<QLabel *>(child); label && label->wordWrap())
        continue; // wraps into the width it gets
      EXPECT_GE(child->height(), needed.height()) << child->objectName().toStdString();
      EXPECT_GE(child->width(), needed.width()) << child->objectName().toStdString();
    }
  }
}

namespace
{
  // Set only in the child process that the parent test starts, and marks that run.
  const char *const FocusChild = "VEXA_PARMODY_FOCUS_CHILD";
}

// The manager in a view that scrolls, with more controls far below it, as
// the ultrasound view holds it. Activate clicked as a person clicks it, then
// the device goes away (as a server that stops does): the buttons disable,
// and the view stays scrolled where it was instead of jumping to the next
// control; the next device selected gives the focus back to Activate.
TEST(DeviceManagerOnAnXServer, ChildADisabledButtonMovesNeitherTheViewNorTheFocus)
{
  // Runs only in that child, on the X server the parent started; a plain run skips it.
  if (!std::getenv(FocusChild))
    GTEST_SKIP() << "run by DeviceManagerOnAnXServer.ADisabledButtonMovesNeitherTheViewNorTheFocus";
  QtApplication::Instance();
  QWidget window;
  window.resize(500, 400);
  auto *scroll = new QScrollArea(&window);
  // A resizable scroll area makes the contents take the area's width, so only vertical scrolling
  // is in play.
  scroll->setWidgetResizable(true);
  (new QVBoxLayout(&window))->addWidget(scroll);
  auto *contents = new QWidget;
  auto *layout = new QVBoxLayout(contents);
  auto *above = new QWidget;
  // 500 pixels above put the manager out of view at first. The 1500-pixel gap keeps the line edit
  // below far away, so moving focus to it would scroll the view.
  above->setFixedHeight(500);
  layout->addWidget(above);
  auto *manager = new QvexaUSDeviceManagerWidget;
  layout->addWidget(manager);
  auto *gap = new QWidget;
  gap->setFixedHeight(1500);
  layout->addWidget(gap);
  auto *below = new QLineEdit;
  below->setObjectName("below");
  layout->addWidget(below);
  scroll->setWidget(contents);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  auto *activate = manager->findChild<QPushButton *>("m_BtnActivate");
  ASSERT_NE(nullptr, activate);
  const auto focusName = [] {
    const QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName().toStdString() : std::string("no focus");
  };
  QScrollBar *bar = scroll->verticalScrollBar();
  std::vector<int> seen;
  for (const char *model : {"First", "Second"})
  {
    SCOPED_TRACE(model);
    USTestDevice::Pointer device = USTestDevice::New(1, "Maker", model, kOtherClass);
    ASSERT_TRUE(device->Initialize());
    ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return activate->isEnabled(); }));
    bar->setValue(0);
    // Reset to the top, then scrolled just far enough to show Activate. A positive value proves
    // the view really moved, giving a position any later jump would change.
    scroll->ensureWidgetVisible(activate, 0, 0);
    QtApplication::ProcessEventsFor(std::chrono::milliseconds(50));
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    QObject watcher;
    // The connection lives as long as watcher, which ends with each round; seen gathers every
    // later scroll.
    QObject::connect(bar, &QScrollBar::valueChanged, &watcher, [&](int value) { seen.push_back(value); });

    const QPoint centre = activate->mapToGlobal(activate->rect().center());
    // A real pointer click through the X server, so Activate takes focus as it does from a
    // person's click.
    ASSERT_TRUE(
      vexa::test::Xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"}));
    ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return device->GetIsActive(); }))
      << "the click did not activate";
    ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return activate->text() == "Deactivate"; }));
    EXPECT_EQ(activate, QApplication::focusWidget()) << focusName();

    // With its only device gone, the list is empty and all buttons disable while Activate holds
    // the focus.
    device->UnregisterOnService();
    ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return !activate->isEnabled(); }));
    // Extra time so a late scroll or focus move would still be recorded before the checks.
    QtApplication::ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(scrolled, bar->value());
    EXPECT_TRUE(seen.empty()) << "the view moved to " << seen.front();
    const QWidget *waiting = QApplication::focusWidget();
    // Focus may be nowhere or on a widget that cannot take it, but not on the line edit below.
    EXPECT_TRUE(!waiting || waiting->focusPolicy() == Qt::NoFocus) << focusName();

    // the next device is selected at once: Activate has the focus again, the view has not moved
    USTestDevice::Pointer next = USTestDevice::New(1, "Maker", "Next", kOtherClass);
    ASSERT_TRUE(next->Initialize());
    ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return activate->isEnabled(); }));
    QtApplication::ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(activate, QApplication::focusWidget()) << focusName();
    EXPECT_TRUE(seen.empty()) << "the view moved to " << seen.front();
    next->UnregisterOnService();
    ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return !activate->isEnabled(); }));
  }
}

TEST(DeviceManagerOnAnXServer, ADisabledButtonMovesNeitherTheViewNorTheFocus)
{
  // Skipped in the child, so the child does not start a child of its own.
  if (std::getenv(FocusChild))
    GTEST_SKIP();
  if (QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "xdotool, which clicks on the X server, is not installed";
  QtApplication::Instance(); // for the program's own path
  // A 1000 by 800 screen; if it cannot start, the reason is reported as the skip.
  vexa::test::XServer server(1000, 800);
  std::string error;
  if (!server.StartForChildProgram(&error))
    GTEST_SKIP() << error;
  vexa::test::ChildProcess::Options options;
  options.environment = server.ClientEnvironment();
  // The child gets the server's display settings plus the marker that unskips its test.
  options.environment.push_back(std::string(FocusChild) + "=1");
  // Runs this same program, filtered to the child test, and stops it after 120 seconds.
  const vexa::test::ProgramResult run = vexa::test::RunProgram(
    QCoreApplication::applicationFilePath().toStdString(),
    {"--gtest_filter=DeviceManagerOnAnXServer.ChildADisabledButtonMovesNeitherTheViewNorTheFocus"},
    std::chrono::seconds(120), options);
  const std::string output = run.out + run.err;
  // Output from both streams is attached so a failure in the child is visible here.
  ASSERT_TRUE(vexa::test::RanToSuccess(run)) << output;
  EXPECT_EQ(0, run.exitCode) << output;
  // a child that skipped would pass without a check
  EXPECT_NE(std::string::npos, run.out.find("[  PASSED  ] 1 test")) << output;
}
