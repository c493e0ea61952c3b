/*
 * Converts received OpenIGTLink image messages into ultrasound frames, and runs a device that
 * receives them either as a client of a server or as a server for clients. ConvertImageMessage
 * works in order: it maps the scalar type and component count to a pixel type, checks the
 * announced sizes in 64 bits against the message body, then either wraps the message's pixels or
 * copies and byte-swaps them, and last derives the origin and spacing. The device connects through
 * a 2-D image device source over an IGTL client or server. It adds its observers on activation and
 * removes them on deactivation, disconnection and destruction. The observer callbacks convert each
 * message and hand it over as output 0. Under m_LostClientMutex and a version counter, they also
 * decide which lost client is published.
 */
#include "vexaUSIGTLDevice.h"

#include <vexaIGTLClient.h>
#include <vexaIGTLServer.h>
#include <vexaFunctionCommand.h>
#include <vexaLog.h>
#include <vexaPixelTypeTraits.h>

#include <itkRGBAPixel.h>
#include <itkRGBPixel.h>

#include <igtl_image.h>
#include <igtl_util.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace vexa
{
  namespace
  {
    // Maps a component count to a scalar, RGB or RGBA pixel of T. Any other count, for example 2,
    // yields nullopt, and the caller then refuses the message.
    template <class T>
    std::optional<PixelType> PixelTypeOf(int components)
    {
      switch (components)
      {
        case 1:
          return CreateScalarPixelType<T>();
        case 3:
          return CreatePixelType<T, itk::RGBPixel<T>>(3);
        case 4:
          return CreatePixelType<T, itk::RGBAPixel<T>>(4);
        default:
          return std::nullopt;
      }
    }

    /** The pixel type and component size of an OpenIGTLink scalar type; nothing for unknown types. */
    std::optional<PixelType> PixelTypeOf(int scalarType, int components, unsigned int &componentSize)
    {
      // componentSize is written only for known types and is left untouched on the default branch,
      // so the caller must initialise it. For example, TYPE_UINT16 gives 2 bytes per component.
      switch (scalarType)
      {
        case igtl::ImageMessage::TYPE_INT8:
          componentSize = 1;
          return PixelTypeOf<signed char>(components);
        case igtl::ImageMessage::TYPE_UINT8:
          componentSize = 1;
          return PixelTypeOf<unsigned char>(components);
        case igtl::ImageMessage::TYPE_INT16:
          componentSize = 2;
          return PixelTypeOf<short>(components);
        case igtl::ImageMessage::TYPE_UINT16:
          componentSize = 2;
          return PixelTypeOf<unsigned short>(components);
        case igtl::ImageMessage::TYPE_INT32:
          componentSize = 4;
          return PixelTypeOf<int>(components);
        case igtl::ImageMessage::TYPE_UINT32:
          componentSize = 4;
          return PixelTypeOf<unsigned int>(components);
        case igtl::ImageMessage::TYPE_FLOAT32:
          componentSize = 4;
          return PixelTypeOf<float>(components);
        case igtl::ImageMessage::TYPE_FLOAT64:
          componentSize = 8;
          return PixelTypeOf<double>(components);
        default:
          return std::nullopt;
      }
    }

    // Lets each check end with `return Refuse(...)`. The reason is stored only when the caller
    // passed a string for it.
    bool Refuse(std::string *why, const std::string &reason)
    {
      if (why)
        *why = reason;
      return false;
    }

    // Reverses each group of `size` bytes in place: with size 4, bytes 0↔3 and 1↔2 of every group.
    // A trailing part shorter than one group is left as it is, and with size 1 the inner loop
    // never runs.
    void SwapBytes(unsigned char *data, std::size_t bytes, unsigned int size)
    {
      for (std::size_t i = 0; i + size <= bytes; i += size)
        for (unsigned int a = 0, b = size - 1; a < b; ++a, --b)
          std::swap(data[i + a], data[i + b]);
    }
  }

  bool ConvertImageMessage(igtl::ImageMessage *message, USImageFrame &frame, std::string *why)
  {
    if (!message)
      return Refuse(why, "no message");
    const int components = message->GetNumComponents();
    unsigned int componentSize = 0;
    const std::optional<PixelType> type = PixelTypeOf(message->GetScalarType(), components, componentSize);
    if (!type)
      return Refuse(why, "scalar type " + std::to_string(message->GetScalarType()) + " with " +
                           std::to_string(components) + " components is not supported");

    // The sub-volume gives the size and position of the part of the full image whose pixels the
    // body carries.
    int dims[3], sub[3], offset[3];
    message->GetDimensions(dims);
    message->GetSubVolume(sub, offset);
    // Starts as bytes per pixel: 3 components of UINT16 give 6.
    std::uint64_t bytes = std::uint64_t(components) * componentSize;
    for (int i = 0; i < 3; ++i)
    {
      // Every axis needs a positive size, a non-negative offset and offset + sub within dims. The
      // sum is taken in 64 bits so that two values near INT_MAX cannot wrap.
      if (dims[i] <= 0 || sub[i] <= 0 || offset[i] < 0 || std::int64_t(offset[i]) + sub[i] > dims[i])
        return Refuse(why, "the image's sizes are inconsistent (" + std::to_string(dims[0]) + " x " +
                             std::to_string(dims[1]) + " x " + std::to_string(dims[2]) + ", sub-volume " +
                             std::to_string(sub[0]) + " x " + std::to_string(sub[1]) + " x " + std::to_string(sub[2]) +
                             ")");
      // checked after every factor: below 2^31 times a factor below 2^31, the product cannot overflow
      bytes *= static_cast<std::uint64_t>(sub[i]);
      // Example: 6 bytes × 640 × 480 × 1 = 1,843,200, well below the cap. The cap also keeps the
      // later casts to size_t exact.
      if (bytes > std::uint64_t(std::numeric_limits<int>::max()))
        return Refuse(why, "the image announces more pixels than a message can hold");
    }
    // The pack body starts with the image header, and only what follows it can hold pixels. A body
    // no larger than the header counts as 0 bytes, so every image is refused.
    const int packBody = message->GetPackBodySize();
    const std::uint64_t available =
      packBody > IGTL_IMAGE_HEADER_SIZE ? std::uint64_t(packBody) - IGTL_IMAGE_HEADER_SIZE : 0;
    if (bytes > available)
      return Refuse(why, "the image announces " + std::to_string(bytes) + " bytes of pixels, its body holds " +
                           std::to_string(available));
    const void *pixels = message->GetScalarPointer();
    if (!pixels)
      return Refuse(why, "the message has no pixels");

    float spacing[3];
    message->GetSpacing(spacing);
    igtl::Matrix4x4 matrix;
    message->GetMatrix(matrix);
    // `!(s > 0)` also rejects NaN, and isfinite rejects infinity. These checks run before any
    // origin is computed from spacing.
    for (int i = 0; i < 3; ++i)
      if (!(spacing[i] > 0.0f) || !std::isfinite(spacing[i]))
        return Refuse(why, "the spacing is not positive");

    const unsigned int x = static_cast<unsigned int>(sub[0]);
    const unsigned int y = static_cast<unsigned int>(sub[1]);
    const unsigned int z = static_cast<unsigned int>(sub[2]);
    // A swap is needed only when the host and the message differ in byte order and each component
    // is wider than one byte. 8-bit pixels never take this branch.
    const bool littleHost = igtl_is_little_endian() != 0;
    const bool littleMessage = message->GetEndian() == igtl::ImageMessage::ENDIAN_LITTLE;
    if (componentSize > 1 && littleHost != littleMessage)
    {
      if (!frame.Reshape(*type, x, y, z))
        return Refuse(why, "no memory for the picture");
      // Copies into the frame's own buffer and swaps there, so the message's pixels stay
      // untouched.
      std::memcpy(frame.GetData(), pixels, static_cast<std::size_t>(bytes));
      SwapBytes(frame.GetData(), static_cast<std::size_t>(bytes), componentSize);
    }
    else
    {
      // No copy here: the frame holds the message until the picture reached
      // its output, where it is copied once.
      igtl::ImageMessage::Pointer keep = message;
      // The deleter frees nothing. It captures `keep`, so the message stays alive as long as this
      // shared_ptr or any copy of it exists.
      std::shared_ptr<const void> owner(pixels, [keep](const void *) {});
      if (!frame.Wrap(*type, x, y, z, static_cast<const unsigned char *>(pixels), static_cast<std::size_t>(bytes),
                      std::move(owner)))
        return Refuse(why, "the picture does not match its sizes");
    }

    // The matrix holds unit axes and the position of the whole image's centre.
    for (int r = 0; r < 3; ++r)
    {
      // Moves from the image centre to the first pixel of the sub-volume along each unit axis.
      // Example: identity axes, centre 0, spacing 0.5, dims 100, offset 10 gives 0.5 × (10 − 49.5)
      // = −19.75.
      double origin = matrix[r][3];
      for (int c = 0; c < 3; ++c)
        origin += matrix[r][c] * spacing[c] * (offset[c] - (dims[c] - 1) / 2.0);
      frame.Origin[r] = origin;
      frame.Spacing[r] = spacing[r];
    }
    return true;
  }

  // ---- the device ----

  USIGTLDevice::Pointer USIGTLDevice::New(
    std::string manufacturer, std::string model, std::string host, int port, bool server)
  {
    // Following the ITK New pattern, the raw new starts with one reference and `p` adds a second.
    // UnRegister drops the extra one so that `p` alone holds the object.
    Pointer p = new USIGTLDevice(std::move(manufacturer), std::move(model), std::move(host), port, server);
    p->UnRegister();
    return p;
  }

  USIGTLDevice::USIGTLDevice(std::string manufacturer, std::string model, std::string host, int port, bool server)
    : USDevice(manufacturer, model), m_Host(std::move(host)), m_Port(port), m_IsServer(server)
  {
    // Client or server is chosen once, here; host and port are given to either kind.
    if (server)
      m_Device = IGTLServer::New(true).GetPointer();
    else
      m_Device = IGTLClient::New(true).GetPointer();
    m_Device->SetHostname(m_Host);
    m_Device->SetPortNumber(m_Port);
    m_Device->SetName(manufacturer + " " + model);
    m_DeviceSource = IGTL2DImageDeviceSource::New();
    m_DeviceSource->SetIGTLDevice(m_Device);
  }

  USIGTLDevice::~USIGTLDevice()
  {
    // The observer lambdas capture `this`, so they are removed before the connection closes and
    // before the object goes away.
    RemoveObservers();
    CloseConnection();
  }

  std::string USIGTLDevice::GetDeviceClassStatic() { return "org.vexa.modules.us.USIGTLDevice"; }
  std::string USIGTLDevice::GetDeviceClass() { return GetDeviceClassStatic(); }

  bool USIGTLDevice::OnInitialization() { return true; }

  void USIGTLDevice::CloseConnection()
  {
    try
    {
      // Disconnects only a live connection. Exceptions are logged as warnings and not rethrown, so
      // the destructor and OnConnection carry on.
      if (m_DeviceSource->IsConnected())
        m_DeviceSource->Disconnect(); // stops the threads first
    }
    catch (const std::exception &e)
    {
      VEXA_WARN("USIGTLDevice") << "Closing the connection: " << e.what();
    }
  }

  bool USIGTLDevice::OnConnection()
  {
    // Clears whatever an earlier connection left before connecting again, for example after the
    // server went away.
    CloseConnection(); // what a lost server left behind
    try
    {
      m_DeviceSource->Connect();
      return true;
    }
    catch (const std::exception &e)
    {
      // Reads like "Cannot connect to host:18944: …" for a client, or "Cannot listen on port
      // 18944: …" for a server.
      VEXA_ERROR("USIGTLDevice") << (m_IsServer ? "Cannot listen on port " : "Cannot connect to ")
                                 << (m_IsServer ? "" : m_Host + ":") << m_Port << ": " << e.what();
      return false;
    }
  }

  bool USIGTLDevice::OnDisconnection()
  {
    // Observers go first, so that no callback runs against a connection that is being closed.
    RemoveObservers();
    CloseConnection();
    return true;
  }

  bool USIGTLDevice::OnActivation()
  {
    // Resets per activation, so that the first message is not mistaken for the last one seen and a
    // refusal is logged once more.
    m_LastMessage = nullptr;
    m_RefusalLogged = false;
    // Observers are in place before communication starts, so the first messages are seen. If
    // starting fails they are removed again.
    AddObservers();
    try
    {
      m_DeviceSource->StartCommunication();
      return true;
    }
    catch (const std::exception &e)
    {
      RemoveObservers();
      VEXA_ERROR("USIGTLDevice") << "Cannot start the communication: " << e.what();
      return false;
    }
  }

  bool USIGTLDevice::OnDeactivation()
  {
    RemoveObservers();
    // nobody waits for a client now
    {
      // Clearing and bumping the version under the lock makes any publisher running in parallel
      // publish again, so the empty value is written last.
      std::lock_guard<std::mutex> lock(m_LostClientMutex);
      m_LostClient.clear();
      ++m_LostClientVersion;
    }
    PublishLostClient();
    try
    {
      if (m_DeviceSource->IsCommunicating())
        m_DeviceSource->StopCommunication();
    }
    catch (const std::exception &e)
    {
      VEXA_WARN("USIGTLDevice") << "Stopping the communication: " << e.what();
      // The observers are already removed at this point, even though false is returned.
      return false;
    }
    return true;
  }

  void USIGTLDevice::AddObservers()
  {
    std::lock_guard<std::mutex> lock(m_ObserversMutex);
    // m_HasObservers makes a second call do nothing. The tags are kept for RemoveObservers.
    if (m_HasObservers)
      return;
    // Ostrel calls these on its receiving thread
    m_MessageTag = m_Device->AddObserver(
      MessageReceivedEvent(),
      FunctionCommand::New([this](itk::Object *, const itk::EventObject &) { OnMessageReceived(); }));
    m_LostTag = m_Device->AddObserver(
      LostConnectionEvent(),
      FunctionCommand::New([this](itk::Object *, const itk::EventObject &event) { OnConnectionLost(event); }));
    m_ConnectedTag = m_Device->AddObserver(
      NewClientConnectionEvent(),
      FunctionCommand::New([this](itk::Object *, const itk::EventObject &event) { OnClientConnected(event); }));
    m_HasObservers = true;
  }

  void USIGTLDevice::RemoveObservers()
  {
    unsigned long messageTag, lostTag, connectedTag;
    {
      std::lock_guard<std::mutex> lock(m_ObserversMutex);
      // The tags are taken and the flag cleared under the lock, so a second call returns early.
      // The observers themselves are removed outside the lock.
      if (!m_HasObservers)
        return;
      m_HasObservers = false;
      messageTag = m_MessageTag;
      lostTag = m_LostTag;
      connectedTag = m_ConnectedTag;
    }
    // once these return the handlers are not entered again (unless from within themselves)
    m_Device->RemoveObserver(messageTag);
    m_Device->RemoveObserver(lostTag);
    m_Device->RemoveObserver(connectedTag);
  }

  void USIGTLDevice::OnMessageReceived()
  {
    try
    {
      // Update pulls the newest message into the source's output.
      m_DeviceSource->Update();
      IGTLMessage *output = m_DeviceSource->GetOutput();
      igtl::MessageBase::Pointer message = output ? output->GetMessage() : nullptr;
      // The same message pointer as last time means nothing new arrived, so the same picture is
      // never handed over twice.
      if (message.IsNull() || message == m_LastMessage)
        return; // not an image
      m_LastMessage = message;
      auto *image = dynamic_cast<igtl::ImageMessage *>(message.GetPointer());
      std::string why;
      // Non-image messages are refused too, with an empty reason. m_RefusalLogged limits logging
      // to the first refusal of each activation.
      if (!image || !ConvertImageMessage(image, m_Frame, &why))
      {
        if (!m_RefusalLogged)
          VEXA_WARN("USIGTLDevice") << "An image message from \"" << message->GetDeviceName()
                                    << "\" was refused: " << why << ".";
        m_RefusalLogged = true;
        return;
      }
      // Output 0 is the device's only output.
      HandOverFrame(0, m_Frame);
    }
    catch (const std::exception &e)
    {
      // Runs on the receiving thread, so exceptions are logged here and not let through.
      VEXA_ERROR("USIGTLDevice") << "Receiving a picture failed: " << e.what();
    }
  }

  void USIGTLDevice::OnConnectionLost(const itk::EventObject &event)
  {
    if (m_IsServer)
    {
      // A server goes on serving its other clients. One left without any waits
      // for the next, and publishes the client that left last.
      const auto *lost = dynamic_cast<const LostClientsEvent *>(&event);
      // Only a lost-clients event that names at least one client is acted on.
      if (!lost || lost->GetClients().empty())
        return;
      {
        std::lock_guard<std::mutex> lock(m_LostClientMutex);
        // a client that came meanwhile is told of after it joined the list: it clears the key then
        if (m_Device->GetNumberOfConnections() != 0)
          return;
        // When several clients left together, the last one in the list is published.
        m_LostClient = lost->GetClients().back();
        ++m_LostClientVersion;
      }
      PublishLostClient();
      return;
    }
    // a client has lost its only source
    DeactivateFromAcquisition("the server " + m_Host + ":" + std::to_string(m_Port) + " closed the connection",
                              State_Initialized);
  }

  void USIGTLDevice::OnClientConnected(const itk::EventObject &event)
  {
    // Only a server tracks arriving clients; a client device ignores this event.
    if (!m_IsServer)
      return;
    const auto *connected = dynamic_cast<const ClientConnectedEvent *>(&event);
    auto *server = dynamic_cast<IGTLServer *>(m_Device.GetPointer());
    {
      std::lock_guard<std::mutex> lock(m_LostClientMutex);
      // A client the receiving thread has removed already went away before
      // this news came: it is named as gone (or is about to be), and the news
      // of its arrival must not clear that.
      if (connected && server && !server->HasClient(connected->GetConnection()))
        return;
      // Any other arrival clears the lost client and counts up the version, so a publisher running
      // in parallel writes the empty value again.
      m_LostClient.clear();
      ++m_LostClientVersion;
    }
    PublishLostClient();
  }

  void USIGTLDevice::PublishLostClient()
  {
    // The service property keeps whichever value was written last, and two
    // threads may publish at once: whoever finds that a newer decision came
    // while it published publishes again, so the newest one is written last.
    const std::string &key = GetPropertyKeys().US_PROPKEY_LOST_CLIENT;
    // Example: thread A reads version 5 with value "x". Thread B sets version 6 with "" and
    // publishes. A writes "x" after B, finds version 6 ≠ 5, loops and writes "".
    for (;;)
    {
      std::string value;
      unsigned long version = 0;
      {
        std::lock_guard<std::mutex> lock(m_LostClientMutex);
        value = m_LostClient;
        version = m_LostClientVersion;
      }
      // Written outside the lock, so a slow property update never blocks the receiving or
      // connecting thread.
      UpdateServiceProperty(key, value);
      std::lock_guard<std::mutex> lock(m_LostClientMutex);
      if (version == m_LostClientVersion)
        return;
    }
  }
}
