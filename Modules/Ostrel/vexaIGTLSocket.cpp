/*
 * Implements a socket layer over POSIX calls in which connected sockets read and write with
 * MSG_DONTWAIT and fall back to poll() until a deadline. Each byte moved renews that deadline, so
 * only a stall times out, not a slow transfer. Every wait can also watch a wake-up descriptor (the
 * eventfd of IGTLWakeUpSignal), so another thread can break it off; that outcome is reported as
 * Interrupted. The listener accepts through poll() too and hands each connection to
 * IGTLClientSocket::Adopt, which records the peer text and a process-wide connection number. Each
 * class keeps its own descriptor beside OpenIGTLink's m_SocketDescriptor and closes that one
 * itself.
 */
#include "vexaIGTLSocket.h"

#include "vexaIGTLReceiveFraming.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
  using Clock = std::chrono::steady_clock;

  // Clamps to 0 once the deadline has passed and to 2^30 ms so the count fits poll()'s int
  // time-out; with 1500 ms left it returns 1500.
  int MillisecondsLeft(Clock::time_point deadline)
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  }

  // Negative time-outs count as 0, so the deadline is now and the first MillisecondsLeft gives 0,
  // which makes poll() only check.
  Clock::time_point DeadlineIn(int milliseconds)
  {
    return Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  }

  /** poll() that survives signals; a negative time-out waits for ever. */
  int PollRetrying(pollfd *fds, nfds_t count, int timeoutMilliseconds)
  {
    // An unbounded wait keeps passing -1. A bounded one recomputes what is left of one fixed
    // deadline after each EINTR, so repeated signals cannot stretch the wait.
    if (timeoutMilliseconds < 0)
    {
      for (;;)
      {
        const int r = ::poll(fds, count, -1);
        if (r >= 0 || errno != EINTR)
          return r;
      }
    }
    const Clock::time_point deadline = DeadlineIn(timeoutMilliseconds);
    for (;;)
    {
      const int r = ::poll(fds, count, MillisecondsLeft(deadline));
      if (r >= 0 || errno != EINTR)
        return r;
    }
  }

  // Largest single transfer handed to the kernel; lengths of this layer are 64-bit.
  constexpr std::uint64_t MaximumChunk = std::uint64_t(1) << 30;

  /** "address:port" of an IPv4 address, or "unknown" for anything else. */
  std::string AddressText(const sockaddr_in &address, socklen_t length)
  {
    // A short or non-IPv4 address, such as that of a Unix socket pair, yields "unknown" instead of
    // formatting fields that were never filled.
    if (length < static_cast<socklen_t>(sizeof(address)) || address.sin_family != AF_INET)
      return "unknown";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
  }

  /** "address:port" of the peer of a connected descriptor, or "unknown". */
  std::string PeerOf(int descriptor)
  {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    // getpeername() fails on a connection the peer has reset, which is why TakeDescriptor prefers
    // the address the accept recorded.
    if (descriptor < 0 || ::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      return "unknown";
    return AddressText(address, length);
  }

  void CloseDescriptor(int descriptor)
  {
    if (descriptor < 0)
      return;
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    ::close(descriptor);
  }
}

namespace vexa
{
  const char *ToString(IGTLSocketResult result)
  {
    switch (result)
    {
      case IGTLSocketResult::Done:
        return "done";
      case IGTLSocketResult::TimedOut:
        return "timed out";
      case IGTLSocketResult::Interrupted:
        return "interrupted";
      case IGTLSocketResult::Closed:
        return "connection closed";
      case IGTLSocketResult::Failed:
        return "connection failed";
    }
    // Reached only for a value outside the enumerators, since the switch returns for each named
    // one.
    return "unknown";
  }

  // ---------------------------------------------------------------- wake-up signal

  IGTLWakeUpSignal::IGTLWakeUpSignal() : m_Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  IGTLWakeUpSignal::~IGTLWakeUpSignal() { CloseDescriptor(m_Descriptor); }

  // Adds 1 to the eventfd counter, which stays readable until Clear() drains it, so every poll
  // that includes the descriptor wakes until then.
  void IGTLWakeUpSignal::Raise()
  {
    const std::uint64_t one = 1;
    // A full counter (never reached in practice) is still raised, so the result does not matter.
    [[maybe_unused]] const ssize_t written = ::write(m_Descriptor, &one, sizeof(one));
  }

  void IGTLWakeUpSignal::Clear()
  {
    std::uint64_t value = 0;
    // The eventfd is non-blocking, so once the counter is zero read() fails with EAGAIN and the
    // loop ends; one successful read already resets the counter.
    while (::read(m_Descriptor, &value, sizeof(value)) > 0)
    {
    }
  }

  // ---------------------------------------------------------------- connected socket

  IGTLClientSocket::IGTLClientSocket() = default;

  IGTLClientSocket::~IGTLClientSocket() { Close(); }

  // Closes any previous descriptor first, which also drops its framing and peer text. Afterwards
  // this layer's descriptor and OpenIGTLink's m_SocketDescriptor name the new one.
  void IGTLClientSocket::TakeDescriptor(int descriptor, const std::string &peer)
  {
    Close();
    m_Descriptor = descriptor;
    this->m_SocketDescriptor = descriptor;
    // Adopted descriptors may lack close-on-exec (a socket pair, for instance), so it is added
    // here and child processes do not inherit the connection.
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0)
      ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    // Messages are written whole; waiting for more data to fill a segment only adds latency.
    // (Fails harmlessly on socket pairs.)
    const int one = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // An empty peer means the descriptor is asked now, which can only give "unknown" if the
    // connection is already reset.
    m_Peer = peer.empty() ? PeerOf(descriptor) : peer;
    // One atomic counter is shared by all sockets and threads. Pre-increment makes the first
    // number 1, so 0 keeps meaning "never connected".
    static std::atomic<std::uint64_t> connections{0};
    m_ConnectionNumber = ++connections;
  }

  IGTLClientSocket::Pointer IGTLClientSocket::Adopt(int descriptor, const std::string &peer)
  {
    // A negative descriptor yields an unconnected socket whose IsOpen() is false.
    Pointer socket = New();
    if (descriptor >= 0)
      socket->TakeDescriptor(descriptor, peer);
    return socket;
  }

  int IGTLClientSocket::ConnectToServer(const char *hostname, int port, int timeoutMilliseconds)
  {
    Close();
    // Close() above already dropped any earlier connection, so every failure path leaves the
    // socket closed.
    if (hostname == nullptr || *hostname == '\0' || port < 0 || port > 65535)
      return -1;

    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET; // OpenIGTLink peers are addressed by IPv4, as OpenIGTLink does
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    if (::getaddrinfo(hostname, std::to_string(port).c_str(), &hints, &addresses) != 0 || addresses == nullptr)
      return -1;

    // One deadline covers all resolved addresses together: a 5000 ms time-out is not granted anew
    // to each address tried.
    const Clock::time_point deadline = DeadlineIn(timeoutMilliseconds);
    int connected = -1;
    for (addrinfo *a = addresses; a != nullptr && connected < 0; a = a->ai_next)
    {
      const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0)
        continue;
      int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
      // A non-blocking connect reports EINPROGRESS (EINTR leaves it going on). Waiting for
      // writability and then reading SO_ERROR tells whether it succeeded.
      if (r != 0 && (errno == EINPROGRESS || errno == EINTR))
      {
        pollfd p = {fd, POLLOUT, 0};
        r = -1;
        if (PollRetrying(&p, 1, MillisecondsLeft(deadline)) == 1)
        {
          int error = 0;
          socklen_t length = sizeof(error);
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            r = 0;
        }
      }
      if (r == 0)
      {
        // Clears O_NONBLOCK so calls without MSG_DONTWAIT block as usual; this layer makes each of
        // its own calls non-blocking per call instead.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        connected = fd;
      }
      else
      {
        CloseDescriptor(fd);
      }
    }
    ::freeaddrinfo(addresses);
    if (connected < 0)
      return -1;
    TakeDescriptor(connected, std::string());
    return 0;
  }

  IGTLClientSocket::Transfer IGTLClientSocket::ReceiveAvailable(void *data, std::size_t length)
  {
    if (m_Descriptor < 0)
      return {IGTLSocketResult::Failed, 0};
    if (length == 0)
      return {IGTLSocketResult::Done, 0};
    // Skipping reads into this 16 KiB stack buffer, so one discarding call consumes at most 16384
    // bytes and callers loop for more.
    unsigned char discard[16384];
    void *target = data != nullptr ? data : discard;
    // Caps one recv at 2^30 bytes; callers such as ReceiveExactly loop for the rest.
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, MaximumChunk));
    if (data == nullptr)
      wanted = std::min(wanted, sizeof(discard));
    for (;;)
    {
      const ssize_t n = ::recv(m_Descriptor, target, wanted, MSG_DONTWAIT);
      if (n > 0)
        return {IGTLSocketResult::Done, static_cast<std::size_t>(n)};
      // recv() returning 0 means an orderly close by the peer (or a local shutdown), reported as
      // Closed.
      if (n == 0)
        return {IGTLSocketResult::Closed, 0};
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return {IGTLSocketResult::TimedOut, 0};
      return {IGTLSocketResult::Failed, 0};
    }
  }

  IGTLSocketResult IGTLClientSocket::WaitReadable(int timeoutMilliseconds, int wakeDescriptor)
  {
    pollfd fds[2] = {{m_Descriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    const int r = PollRetrying(fds, 2, timeoutMilliseconds); // negative descriptors are ignored
    if (r < 0)
      return IGTLSocketResult::Failed;
    // The wake-up is checked first, so a raised signal wins over data that arrived at the same
    // moment.
    if (fds[1].revents != 0)
      return IGTLSocketResult::Interrupted;
    // Done covers data, close and error alike; the following recv() tells them apart. A closed
    // socket (fd -1) always gives TimedOut.
    return (fds[0].fd >= 0 && fds[0].revents != 0) ? IGTLSocketResult::Done : IGTLSocketResult::TimedOut;
  }

  IGTLSocketResult IGTLClientSocket::ReceiveExactly(void *data,
                                                    std::uint64_t length,
                                                    int stallTimeoutMilliseconds,
                                                    int wakeDescriptor)
  {
    auto *bytes = static_cast<unsigned char *>(data);
    std::uint64_t done = 0;
    // The deadline restarts after every received chunk, so 1 MB arriving in 10 KB pieces every 50
    // ms still completes under a 100 ms stall time-out.
    Clock::time_point deadline = DeadlineIn(stallTimeoutMilliseconds);
    while (done < length)
    {
      // Null data discards bytes, which skips the rest of an unwanted message.
      const Transfer t = ReceiveAvailable(bytes != nullptr ? bytes + done : nullptr,
                                          static_cast<std::size_t>(std::min(length - done, MaximumChunk)));
      if (t.result == IGTLSocketResult::Done)
      {
        done += t.bytes;
        deadline = DeadlineIn(stallTimeoutMilliseconds);
        continue;
      }
      if (t.result != IGTLSocketResult::TimedOut)
        return t.result;
      const int left = MillisecondsLeft(deadline);
      if (left <= 0)
        return IGTLSocketResult::TimedOut;
      const IGTLSocketResult w = WaitReadable(left, wakeDescriptor);
      // A TimedOut wait loops back to recheck the deadline; Done loops to recv() again.
      if (w == IGTLSocketResult::Interrupted || w == IGTLSocketResult::Failed)
        return w;
    }
    return IGTLSocketResult::Done;
  }

  IGTLSocketResult IGTLClientSocket::SendExactly(
    const void *data, std::uint64_t length, int stallTimeoutMilliseconds, int wakeDescriptor, std::uint64_t *sent)
  {
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::uint64_t done = 0;
    Clock::time_point deadline = DeadlineIn(stallTimeoutMilliseconds);
    IGTLSocketResult result = IGTLSocketResult::Done;
    if (m_Descriptor < 0)
      result = IGTLSocketResult::Failed;
    while (result == IGTLSocketResult::Done && done < length)
    {
      // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE, so it surfaces as EPIPE and is
      // reported as Closed.
      const ssize_t n =
        ::send(m_Descriptor, bytes + done, static_cast<std::size_t>(std::min(length - done, MaximumChunk)),
               MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0)
      {
        done += static_cast<std::uint64_t>(n);
        deadline = DeadlineIn(stallTimeoutMilliseconds);
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      {
        const int left = MillisecondsLeft(deadline);
        if (left <= 0)
        {
          result = IGTLSocketResult::TimedOut;
          break;
        }
        pollfd fds[2] = {{m_Descriptor, POLLOUT, 0}, {wakeDescriptor, POLLIN, 0}};
        // Without a wake-up descriptor only the socket is polled.
        const int r = PollRetrying(fds, wakeDescriptor >= 0 ? 2 : 1, left);
        if (r < 0)
          result = IGTLSocketResult::Failed;
        else if (wakeDescriptor >= 0 && fds[1].revents != 0)
          result = IGTLSocketResult::Interrupted;
        continue; // an error or hang-up shows in the next send()
      }
      // A zero-byte send or any other errno ends as Failed; only EPIPE means the peer closed.
      result = (n < 0 && errno == EPIPE) ? IGTLSocketResult::Closed : IGTLSocketResult::Failed;
    }
    // The count holds even on failure: 300 of 1000 bytes written before a stall gives *sent = 300
    // with TimedOut, telling the caller the message was cut.
    if (sent != nullptr)
      *sent = done;
    return result;
  }

  void IGTLClientSocket::Shutdown()
  {
    // shutdown() keeps the descriptor number allocated, so threads still using it see a closed
    // connection instead of a reused descriptor.
    if (m_Descriptor >= 0)
      ::shutdown(m_Descriptor, SHUT_RDWR);
  }

  void IGTLClientSocket::Close()
  {
    // Both descriptor copies are reset, so later calls see -1 and the destructor's Close() does
    // nothing more; the framing and peer text go too.
    CloseDescriptor(m_Descriptor);
    m_Descriptor = -1;
    this->m_SocketDescriptor = -1;
    m_ReceiveFraming.reset();
    m_Peer.clear();
  }

  void IGTLClientSocket::SetReceiveFraming(std::unique_ptr<IGTLReceiveFraming> framing)
  {
    m_ReceiveFraming = std::move(framing);
  }

  std::string IGTLClientSocket::GetPeerText() const
  {
    // taken with the descriptor; one that had no address then (a socket pair) is asked now
    return m_Peer.empty() || m_Peer == "unknown" ? PeerOf(m_Descriptor) : m_Peer;
  }

  void IGTLClientSocket::PrintSelf(std::ostream &os) const
  {
    Superclass::PrintSelf(os);
    os << "  Peer: " << GetPeerText() << "\n";
  }

  // ---------------------------------------------------------------- poll set

  void IGTLPollSet::Reset(std::initializer_list<int> wakeDescriptors)
  {
    // Wake-up descriptors go in first, and their count marks where the sockets begin.
    m_Descriptors.clear();
    for (int w : wakeDescriptors)
      m_Descriptors.push_back(pollfd{w, POLLIN, 0});
    m_WakeDescriptors = m_Descriptors.size();
  }

  void IGTLPollSet::AddSocket(const IGTLClientSocket *socket)
  {
    // A null socket adds -1, which poll() ignores, so indices still follow the order of addition.
    m_Descriptors.push_back(pollfd{socket != nullptr ? socket->GetDescriptor() : -1, POLLIN, 0});
  }

  IGTLSocketResult IGTLPollSet::Wait(int timeoutMilliseconds)
  {
    // Clearing revents first means a failed poll() leaves no results of an earlier wait behind.
    for (pollfd &p : m_Descriptors)
      p.revents = 0;
    const int r = PollRetrying(m_Descriptors.data(), m_Descriptors.size(), timeoutMilliseconds);
    if (r < 0)
      return IGTLSocketResult::Failed;
    // Wake-ups take priority over readable sockets.
    for (std::size_t i = 0; i < m_WakeDescriptors; ++i)
      if (m_Descriptors[i].revents != 0)
        return IGTLSocketResult::Interrupted;
    for (std::size_t i = m_WakeDescriptors; i < m_Descriptors.size(); ++i)
      if (m_Descriptors[i].fd >= 0 && m_Descriptors[i].revents != 0)
        return IGTLSocketResult::Done;
    return IGTLSocketResult::TimedOut;
  }

  bool IGTLPollSet::IsReadable(std::size_t index) const
  {
    // `index` counts sockets only, so it is offset past the wake-up descriptors; an index out of
    // range answers false.
    const std::size_t i = m_WakeDescriptors + index;
    return i < m_Descriptors.size() && m_Descriptors[i].fd >= 0 && m_Descriptors[i].revents != 0;
  }

  // ---------------------------------------------------------------- listening socket

  IGTLServerSocket::IGTLServerSocket() = default;

  IGTLServerSocket::~IGTLServerSocket() { Close(); }

  int IGTLServerSocket::CreateServer(int port)
  {
    Close();
    if (port < 0 || port > 65535)
      return -1;
    // The listener is non-blocking, so accept4() after poll() returns at once if the pending
    // connection went away meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      return -1;
    // Without it a port whose server was just closed cannot be bound again while
    // its old connections linger in TIME_WAIT. It does not allow two listeners.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    // INADDR_ANY listens on every interface; port 0 lets the system pick, which GetServerPort
    // reads back.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, SOMAXCONN) != 0)
    {
      CloseDescriptor(fd);
      return -1;
    }
    m_Descriptor = fd;
    this->m_SocketDescriptor = fd;
    return 0;
  }

  // getsockname() gives the port actually bound, the only way to learn it after binding port 0.
  int IGTLServerSocket::GetServerPort()
  {
    sockaddr_in address;
    socklen_t length = sizeof(address);
    if (m_Descriptor < 0 || ::getsockname(m_Descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      return -1;
    return ntohs(address.sin_port);
  }

  IGTLClientSocket::Pointer IGTLServerSocket::WaitForConnection(unsigned long milliseconds,
                                                                int wakeDescriptor,
                                                                int socketTimeoutMilliseconds)
  {
    if (m_Descriptor < 0)
      return nullptr;
    pollfd fds[2] = {{m_Descriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    // Clamped to 2^30 ms so the unsigned long fits poll()'s int time-out.
    const int timeout = static_cast<int>(std::min<unsigned long>(milliseconds, 1u << 30));
    const Clock::time_point deadline = DeadlineIn(timeout);
    const int r = PollRetrying(fds, wakeDescriptor >= 0 ? 2 : 1, timeout);
    // Null on time-out, poll error, a raised wake-up, or a listener that is not readable.
    if (r <= 0 || (wakeDescriptor >= 0 && fds[1].revents != 0) || fds[0].revents == 0)
      return nullptr;
    // The peer's address comes with the accept: a connection reset before it
    // was accepted is still handed over, but answers getpeername() no more.
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    socklen_t peerLength = sizeof(peer);
    // accept4() sets close-on-exec as part of the accept; without SOCK_NONBLOCK the accepted
    // socket is blocking, and this layer passes MSG_DONTWAIT on each call anyway.
    const int fd = ::accept4(m_Descriptor, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0)
    {
      // Out of descriptors: the pending connection stays readable, so rest for
      // the rest of the wait instead of spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(MillisecondsLeft(deadline)));
      return nullptr;
    }
    // The peer text comes from accept4's own address, since getpeername() may already fail on a
    // reset connection.
    IGTLClientSocket::Pointer client = IGTLClientSocket::Adopt(fd, AddressText(peer, peerLength));
    // An accepted socket does not inherit a time-out set on the listener after it was created.
    client->SetTimeout(socketTimeoutMilliseconds);
    return client;
  }

  void IGTLServerSocket::Close()
  {
    CloseDescriptor(m_Descriptor);
    m_Descriptor = -1;
    this->m_SocketDescriptor = -1;
  }

  void CloseIGTLSocket(igtl::Socket *socket)
  {
    if (socket == nullptr)
      return;
    // dynamic_cast selects this layer's Close(), which releases the descriptor; sockets of any
    // other class fall back to CloseSocket().
    if (auto *client = dynamic_cast<IGTLClientSocket *>(socket))
      client->Close();
    else if (auto *server = dynamic_cast<IGTLServerSocket *>(socket))
      server->Close();
    else
      socket->CloseSocket();
  }
}
