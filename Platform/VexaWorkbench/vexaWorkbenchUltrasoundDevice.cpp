/*
 * Builds the workbench's ultrasound device from a device configuration file and takes it down
 * again. StartUltrasoundDevice reads the file and rejects unknown file versions and non-video
 * device types. It then makes a video device from either a file path or a camera index, applies
 * the configured probes and image-source settings, and runs Initialize, Connect and Activate in
 * that order. The first failing step, or any std::exception, leaves its text in *error, and the
 * partly started device goes to StopUltrasoundDevice. That function undoes only what the device
 * reports as done and logs rather than throws.
 */
#include "vexaWorkbenchUltrasoundDevice.h"

#include <vexaUSDeviceReaderXML.h>
#include <vexaUSImageVideoSource.h>
#include <vexaUSVideoDevice.h>

#include <vexaLog.h>

#include <exception>

namespace vexa
{
  // `error` must not be null and must come in empty: success is decided at the end by *error still
  // being empty, so a text already in it is treated as a failure.
  USDevice::Pointer StartUltrasoundDevice(const QString &configuration, QString *error)
  {
    USDeviceReaderXML reader;
    reader.SetFilename(configuration.toStdString());
    if (!reader.ReadUltrasoundDeviceConfiguration())
    {
      *error = QString::fromStdString(reader.GetReadError());
      return nullptr;
    }
    const USDeviceReaderXML::USVideoDeviceConfigData_ &config = reader.GetUSVideoDeviceConfigData();
    // the versions and device types the device form loads
    if (!USDeviceReaderXML::IsKnownFileVersion(config.fileversion))
    {
      *error = QString("%1 has the file version %2. Unknown fileversion. Only fileversion 1.0 is known to the system.")
                 .arg(configuration, QString::number(config.fileversion));
      return nullptr;
    }
    if (config.deviceType != "video")
    {
      *error = QString("%1 describes a device of type \"%2\"; only video devices can be opened")
                 .arg(configuration, QString::fromStdString(config.deviceType));
      return nullptr;
    }

    // Declared outside the try so that the cleanup after the catch can still reach a device that
    // was made before a later step threw.
    USVideoDevice::Pointer device;
    USImageVideoSource *source = nullptr;
    try
    {
      // An empty filePath selects the camera numbered deviceIndex; any other value opens that
      // video file.
      device = config.filePath.empty() ? USVideoDevice::New(config.deviceIndex, config.manufacturer, config.model)
                                       : USVideoDevice::New(config.filePath, config.manufacturer, config.model);
      device->SetComment(config.comment);
      for (const USProbe::Pointer &probe : config.probes)
        device->AddNewProbe(probe);
      // Colour and resolution settings reach the source only when it is a USImageVideoSource;
      // otherwise `source` stays null and the connect failure below falls back to the generic
      // text.
      source = dynamic_cast<USImageVideoSource *>(device->GetImageSource().GetPointer());
      if (source)
      {
        source->SetColorOutput(!config.useGreyscale);
        source->OverrideResolution(config.resolutionWidth, config.resolutionHeight);
        source->EnableResolutionOverride(config.useResolutionOverride);
      }
      // The three steps run in order and stop at the first that returns false, so only that step's
      // text is kept.
      if (!device->Initialize())
        *error = "the device could not be initialised";
      else if (!device->Connect())
      {
        // the source says why: a file refused or unreadable, a camera missing
        const std::string why = source ? source->GetLastFailure() : std::string();
        *error = why.empty() ? QString("the device could not be connected (is the file or camera there?)")
                             : "the device could not be connected: " + QString::fromStdString(why);
      }
      else if (!device->Activate())
        *error = "the device could not be activated";
    }
    catch (const std::exception &e)
    {
      *error = QString("the device failed: ") + e.what();
    }
    // The configuration's path leads the text, e.g. "probe.xml: the device could not be
    // activated".
    if (!error->isEmpty())
    {
      *error = configuration + ": " + *error;
      // A device that was never made (New threw) needs no stopping; one that got further is taken
      // down as far as it got.
      if (device)
        StopUltrasoundDevice(device);
      return nullptr;
    }
    VEXA_INFO << "Ultrasound device " << config.manufacturer << " " << config.model << " active";
    return device.GetPointer();
  }

  void StopUltrasoundDevice(USDevice *device)
  {
    if (!device)
      return;
    try
    {
      // Each step is guarded by the device's own state, so a device that got only part of the way
      // is undone just that far.
      if (device->GetIsActive())
        device->Deactivate();
      if (device->GetIsConnected())
        device->Disconnect();
      device->UnregisterOnService();
    }
    catch (const std::exception &e)
    {
      // Nothing escapes to the caller; a step that throws skips the steps after it, and only the
      // log shows it.
      VEXA_ERROR << "Stopping the ultrasound device: " << e.what();
    }
  }
}
