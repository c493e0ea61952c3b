/*
 * Lists the registered ultrasound device services and acts on the selected one: activate or
 * deactivate it, remove it, or ask the host through signals to create or edit a device. Each
 * button slot takes the selection into a SelectedDevice, which holds one service use for the
 * slot's run, and does its work inside RunGuarded so that an exception becomes a warning box. The
 * buttons' text and state come from OnDeviceSelectionChanged. It runs when the list selection
 * changes, after an activation, and when the service listener reports that the selected device was
 * modified. CreateQtPartControl runs from the constructor, before any slot can read m_Controls.
 */
#include "QvexaUSDeviceManagerWidget.h"

#include "QvexaUSPanelWarning.h"
#include "ui_QvexaUSDeviceManagerWidget.h"

#include <vexaQtEventBridge.h>
#include <vexaLog.h>
#include <vexaPlainText.h>

#include <usGetModuleContext.h>
#include <usModuleContext.h>
#include <usServiceEvent.h>

#include <QApplication>
#include <QMessageBox>

#include <exception>

const std::string QvexaUSDeviceManagerWidget::VIEW_ID = "org.vexa.views.QvexaUSDeviceManagerWidget";

namespace
{
  const QString kTitle = QStringLiteral("Ultrasound Devices");
  // Compared with the device-class property of the selected service to decide whether editing is
  // offered.
  const std::string kVideoDeviceClass = "org.vexa.modules.us.USVideoDevice";

  /**
   * The device selected in the list, held for one slot: a reference to the
   * object and one use of its service, given back when this goes, also when
   * the slot ends by an exception or the service was withdrawn meanwhile.
   */
  class SelectedDevice
  {
  public:
    // An empty selection or a service that is gone yields a holder that tests false, and no
    // service use is taken.
    explicit SelectedDevice(QvexaServiceListWidget *list)
      : m_Context(us::GetModuleContext()), m_Reference(list->GetSelectedServiceReference())
    {
      if (!m_Reference)
        return;
      if (vexa::USDevice *device = m_Context->GetService(m_Reference))
      {
        // m_InUse records that GetService counted a use, so the destructor gives back exactly that
        // one.
        m_InUse = true;
        m_Device = device;
      }
    }
    ~SelectedDevice()
    {
      if (!m_InUse)
        return;
      try
      {
        // Given back even when the slot threw, since the holder is a local of the guarded lambda.
        m_Context->UngetService(m_Reference);
      }
      catch (const std::exception &e) // the module is being unloaded
      {
        VEXA_WARN << "Could not give back the ultrasound device service: " << e.what();
      }
    }
    // Not copyable: two copies would give the one use back twice.
    SelectedDevice(const SelectedDevice &) = delete;
    SelectedDevice &operator=(const SelectedDevice &) = delete;

    vexa::USDevice *operator->() const { return m_Device.GetPointer(); }
    // The smart pointer can outlive the holder, so a caller may keep the device after the use is
    // given back.
    vexa::USDevice::Pointer Get() const { return m_Device; }
    explicit operator bool() const { return m_Device.IsNotNull(); }

  private:
    us::ModuleContext *const m_Context;
    const us::ServiceReference<vexa::USDevice> m_Reference;
    bool m_InUse = false;
    vexa::USDevice::Pointer m_Device;
  };

  /** The wait cursor while a device connects; the previous cursor comes back on every way out. */
  class WaitCursor
  {
  public:
    // Qt stacks override cursors; each holder pushes one and pops that one.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
  };
}

QvexaUSDeviceManagerWidget::QvexaUSDeviceManagerWidget(QWidget *parent, Qt::WindowFlags f)
  : QWidget(parent, f), m_Controls(nullptr)
{
  // Registered so that signals carrying a device can also go through queued connections.
  qRegisterMetaType<vexa::USDevice::Pointer>("vexa::USDevice::Pointer");
  QvexaUSDeviceManagerWidget::CreateQtPartControl(this);
}

QvexaUSDeviceManagerWidget::~QvexaUSDeviceManagerWidget()
{
  // Removed before m_Controls is deleted, so no listener call reaches the form afterwards.
  if (m_Listener)
  {
    try
    {
      us::GetModuleContext()->RemoveServiceListener(m_Listener);
    }
    catch (const std::exception &e)
    {
      VEXA_WARN << "Could not remove the device listener: " << e.what();
    }
  }
  delete m_Controls;
  m_Controls = nullptr;
}

void QvexaUSDeviceManagerWidget::CreateQtPartControl(QWidget *parent)
{
  if (!m_Controls)
  {
    m_Controls = new Ui::QvexaUSDeviceManagerWidgetControls;
    m_Controls->setupUi(parent);
    this->CreateConnections();
    m_Controls->m_ConnectedDevices->SetAutomaticallySelectFirstEntry(true);

    // The list says nothing when the selected device's properties change, yet a
    // device may deactivate itself (a server that went away): follow those changes
    // so that the buttons never offer what the device no longer is.
    const vexa::USDevice::PropertyKeys &keys = vexa::USDevice::GetPropertyKeys();
    // The filter passes every service published under the device interface name; the lambda keeps
    // only MODIFIED events of the selected one.
    m_Listener = us::GetModuleContext()->AddServiceListener(
      vexa::MakeQueuedServiceListener(this,
                                      [this](const us::ServiceEvent &event) {
                                        // Registration and withdrawal are left to the list itself.
                                        if (event.GetType() != us::ServiceEvent::MODIFIED || !m_Controls)
                                          return;
                                        const us::ServiceReferenceU selected =
                                          m_Controls->m_ConnectedDevices->GetSelectedServiceReference();
                                        // Comparing references keeps events of other devices from
                                        // resetting the buttons.
                                        if (selected && selected == event.GetServiceReference())
                                          OnDeviceSelectionChanged(selected);
                                      }),
      "(objectclass=" + keys.US_INTERFACE_NAME + ")");
  }
  // Done on every call, so a repeated call points the list at the device services again.
  const vexa::USDevice::PropertyKeys &keys = vexa::USDevice::GetPropertyKeys();
  m_Controls->m_ConnectedDevices->SetInterfaceName(keys.US_INTERFACE_NAME);
  m_Controls->m_ConnectedDevices->InitPrivate(keys.US_PROPKEY_DISPLAYNAME, "");
}

void QvexaUSDeviceManagerWidget::CreateConnections()
{
  if (!m_Controls)
    return;
  connect(m_Controls->m_BtnActivate, SIGNAL(clicked()), this, SLOT(OnClickedActivateDevice()));
  connect(m_Controls->m_BtnRemove, SIGNAL(clicked()), this, SLOT(OnClickedRemoveDevice()));
  connect(m_Controls->m_BtnNewDevice, SIGNAL(clicked()), this, SLOT(OnClickedNewDevice()));
  connect(m_Controls->m_ConnectedDevices, SIGNAL(ServiceSelectionChanged(us::ServiceReferenceU)), this,
          SLOT(OnDeviceSelectionChanged(us::ServiceReferenceU)));
  connect(m_Controls->m_BtnEdit, SIGNAL(clicked()), this, SLOT(OnClickedEditDevice()));
}

void QvexaUSDeviceManagerWidget::DisconnectAllDevices()
{
  us::ModuleContext *context = us::GetModuleContext();
  // An empty filter takes every service registered as a USDevice.
  for (const us::ServiceReference<vexa::USDevice> &reference : context->GetServiceReferences<vexa::USDevice>(""))
  {
    // Each device is taken, disconnected and given back on its own: a failing one does not stop
    // the loop, and its use is still given back.
    vexa::USDevice *device = context->GetService(reference);
    if (!device)
      continue; // withdrawn meanwhile
    try
    {
      // The smart pointer keeps the object alive while Disconnect runs.
      vexa::USDevice::Pointer held = device;
      held->Disconnect();
    }
    catch (const std::exception &e)
    {
      VEXA_ERROR << "Could not disconnect an ultrasound device: " << e.what();
    }
    context->UngetService(reference);
  }
  VEXA_INFO << "Disconnected ALL US devises!";
}

void QvexaUSDeviceManagerWidget::OnClickedActivateDevice()
{
  vexa::RunGuarded(
    [this] {
      // The holder lives only as long as the lambda, so the use is given back before the buttons
      // are refreshed below.
      SelectedDevice device(m_Controls->m_ConnectedDevices);
      if (!device)
        return;
      if (device->GetIsActive())
      {
        device->Deactivate();
        device->Disconnect();
      }
      else
      {
        {
          // The wait cursor ends with this block, before the result is shown, so that no message
          // box appears under it.
          WaitCursor wait;
          // A device already connected is only activated.
          if (device->GetDeviceState() < vexa::USDevice::State_Connected)
            device->Connect();
          if (device->GetIsConnected())
            device->Activate();
        }
        // DeviceActivated is emitted only when the device reports itself active after the attempt.
        if (device->GetIsActive())
          emit DeviceActivated();
        else
          vexa::ExecPlainMessageBox(QMessageBox::Warning, "Activation failed",
                                    "Could not activate device. Check logging for details.", QMessageBox::Ok, this);
      }
    },
    vexa::parmody::WarningBox(this, kTitle, "activate the device"));
  // also after a failure: the buttons show what the device is now
  OnDeviceSelectionChanged(m_Controls->m_ConnectedDevices->GetSelectedServiceReference());
}

void QvexaUSDeviceManagerWidget::OnClickedDisconnectDevice()
{
  vexa::RunGuarded(
    [this] {
      SelectedDevice device(m_Controls->m_ConnectedDevices);
      if (!device)
        return;
      if (device->GetIsConnected())
        device->Disconnect();
      else
      {
        // Connect's result decides the message, which is shown after the cursor is restored.
        bool connected = false;
        {
          WaitCursor wait;
          connected = device->Connect();
        }
        if (!connected)
          vexa::ExecPlainMessageBox(QMessageBox::Warning, "Connecting failed",
                                    "Could not connect to device. Check logging for details.", QMessageBox::Ok, this);
      }
    },
    vexa::parmody::WarningBox(this, kTitle, "connect or disconnect the device"));
}

void QvexaUSDeviceManagerWidget::OnClickedRemoveDevice()
{
  vexa::RunGuarded(
    [this] {
      SelectedDevice device(m_Controls->m_ConnectedDevices);
      if (!device)
        return;
      // Deactivate, disconnect, then unregister; the use the holder took is given back when it
      // goes, after the unregister.
      if (device->GetIsActive())
        device->Deactivate();
      if (device->GetIsConnected())
        device->Disconnect();
      device->UnregisterOnService();
    },
    vexa::parmody::WarningBox(this, kTitle, "remove the device"));
}

void QvexaUSDeviceManagerWidget::OnClickedNewDevice() { emit NewDeviceButtonClicked(); }

void QvexaUSDeviceManagerWidget::OnClickedEditDevice()
{
  vexa::USDevice::Pointer selected;
  // The temporary holder gives its use back at the end of this statement while selected keeps the
  // device. With nothing selected, or when finding the device threw, a null pointer is emitted;
  // EditDevice of the video device form logs a warning on a null device.
  vexa::RunGuarded([&] { selected = SelectedDevice(m_Controls->m_ConnectedDevices).Get(); },
                   vexa::parmody::WarningBox(this, kTitle, "find the device to edit"));
  emit EditDeviceButtonClicked(selected);
}

void QvexaUSDeviceManagerWidget::OnDeviceSelectionChanged(us::ServiceReferenceU reference)
{
  // a button that loses its device keeps the focus off the other controls (the view would scroll to them)
  if (!reference)
  {
    m_FocusKeeper.SetEnabledKeepingPlace({m_Controls->m_BtnActivate, m_Controls->m_BtnRemove, m_Controls->m_BtnEdit},
                                         false);
    return;
  }
  const vexa::USDevice::PropertyKeys &keys = vexa::USDevice::GetPropertyKeys();
  const bool inactive = reference.GetProperty(keys.US_PROPKEY_ISACTIVE).ToString() == "false";
  const bool video = reference.GetProperty(keys.US_PROPKEY_DEVICECLASS).ToString() == kVideoDeviceClass;
  m_Controls->m_BtnActivate->setText(inactive ? "Activate" : "Deactivate");
  m_FocusKeeper.SetEnabledKeepingPlace({m_Controls->m_BtnActivate, m_Controls->m_BtnRemove}, true);
  m_FocusKeeper.SetEnabledKeepingPlace({m_Controls->m_BtnEdit}, video && inactive);
}
