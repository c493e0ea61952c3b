#include "vexaIGTLTestSupport.h"

#include <vexaException.h>
#include <vorlenLogSink.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

using namespace vexa;
using namespace vexa::test;

namespace
{
  /** A port that nobody listens on (just released by a listener). */
  int FreePort()
  {
    // Opening on port 0 lets the system choose a port. The listener goes out of scope on return,
    // so nothing keeps listening on the port it reports. Gives -1 when no server socket can be
    // made.
    IGTLServerSocket::Pointer listener = IGTLServerSocket::New();
    if (listener->CreateServer(0) != 0)
      return -1;
    return listener->GetServerPort();
  }

  // Counts records whose text and level both match exactly, so a message logged at another level
  // is not counted.
  int CountRecords(const vorlen::CapturingSink &sink, const std::string &text, int level)
  {
    int n = 0;
    for (const vorlen::LogRecord &r : sink.Records())
      if (r.text == text && r.level == level)
        ++n;
    return n;
  }
}

TEST(IGTLClient, OpenConnectionNeedsAPortAndAHost)
{
  vorlen::CapturingSink sink;
  IGTLClient::Pointer client = IGTLClient::New(true);
  client->SetHostname("127.0.0.1");
  // A hostname is set but no port yet, so this first attempt must fail.
  EXPECT_FALSE(client->OpenConnection());
  client->SetPortNumber(FreePort());
  client->SetHostname("");
  // Now the port is set but the hostname is empty. Both failures log the same level-1 message,
  // which is why two records are expected below.
  EXPECT_FALSE(client->OpenConnection());
  EXPECT_EQ(IGTLDevice::Setup, client->GetState());
  EXPECT_EQ(2, CountRecords(sink, "Port number or hostname was not correct", 1));
  EXPECT_TRUE(sink.Records()[0].categories.empty());
}

TEST(IGTLClient, AFailedConnectLeavesSetup)
{
  vorlen::CapturingSink sink;
  IGTLClient::Pointer client = IGTLClient::New(true);
  // Nobody listens on this port, so the connect is refused. The client's default host shows up in
  // the logged message.
  const int port = FreePort();
  client->SetPortNumber(port);
  EXPECT_FALSE(client->OpenConnection());
  EXPECT_EQ(IGTLDevice::Setup, client->GetState());
  EXPECT_EQ(0u, client->GetNumberOfConnections());
  // The client stays in Setup with no connection, and logs exactly one level-2 record naming the
  // host and port.
  EXPECT_EQ(1, CountRecords(sink, "The client could not connect to 127.0.0.1 port: " + std::to_string(port), 2));
}

TEST(IGTLClientServer, OpenConnectionOnlyInSetup)
{
  // StartServer returns a server that is already open, so it is no longer in Setup and a second
  // open must throw.
  IGTLServer::Pointer server = StartServer();
  ASSERT_TRUE(server.IsNotNull());
  try
  {
    server->OpenConnection();
    FAIL() << "no exception";
  }
  catch (const vexa::Exception &e)
  {
    // The server's own check rejects any state other than Setup before touching the port.
    EXPECT_STREQ("Can only try to create a server if in setup mode", e.GetDescription());
  }

  IGTLClient::Pointer client = IGTLClient::New(true);
  client->SetPortNumber(server->GetPortNumber());
  NewClientConnectionEvent event;
  EventCounter connected(client, event);
  ASSERT_TRUE(client->OpenConnection());
  // Checked without WaitUntil because the connect event is raised synchronously inside
  // OpenConnection.
  EXPECT_EQ(1, connected.Count()) << "fired on the caller's thread, before OpenConnection returns";
  EXPECT_EQ(IGTLDevice::Ready, client->GetState());
  try
  {
    // The client is now Ready, so a second open throws instead of returning false.
    client->OpenConnection();
    FAIL() << "no exception";
  }
  catch (const vexa::Exception &e)
  {
    EXPECT_STREQ("Can only try to open the connection if in setup mode. State was 1", e.GetDescription());
  }
}

TEST(IGTLServer, APortInUseOrMissing)
{
  vorlen::CapturingSink sink;
  IGTLServer::Pointer first = StartServer();
  ASSERT_TRUE(first.IsNotNull());
  IGTLServer::Pointer second = IGTLServer::New(true);
  second->SetPortNumber(first->GetPortNumber());
  try
  {
    // The first server still holds the port, so CreateServer fails. That surfaces as an exception,
    // not a false return.
    second->OpenConnection();
    FAIL() << "no exception";
  }
  catch (const vexa::Exception &e)
  {
    EXPECT_EQ("The server could not be created. Port: " + std::to_string(first->GetPortNumber()),
              std::string(e.GetDescription()));
  }
  // The failed open does not move the server out of Setup.
  EXPECT_EQ(IGTLDevice::Setup, second->GetState());

  sink.Clear();
  IGTLServer::Pointer third = IGTLServer::New(true);
  // With no port set the server returns false before it creates a socket, so nothing is logged.
  EXPECT_FALSE(third->OpenConnection()) << "port -1";
  EXPECT_TRUE(sink.Records().empty());
}

TEST(IGTLClientServer, NumberOfConnections)
{
  IGTLServer::Pointer server = StartServer();
  ASSERT_TRUE(server.IsNotNull());
  EXPECT_EQ(0u, server->GetNumberOfConnections());
  EventCounter accepted(server, NewClientConnectionEvent());

  IGTLClient::Pointer client = IGTLClient::New(true);
  // The client's count changes synchronously with OpenConnection and CloseConnection.
  EXPECT_EQ(0u, client->GetNumberOfConnections());
  client->SetPortNumber(server->GetPortNumber());
  ASSERT_TRUE(client->OpenConnection());
  EXPECT_EQ(1u, client->GetNumberOfConnections());
  // The server adds the client on its accepting thread, so its count is polled.
  ASSERT_TRUE(WaitUntil([&] { return server->GetNumberOfConnections() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return accepted.Count() == 1; })) << "fired after the client joined the list";

  EXPECT_TRUE(client->CloseConnection());
  EXPECT_EQ(0u, client->GetNumberOfConnections());
  EXPECT_EQ(IGTLDevice::Setup, client->GetState());
  // The server notices the closed client on its receiving thread, so this count is polled as well.
  EXPECT_TRUE(WaitUntil([&] { return server->GetNumberOfConnections() == 0; }));
}

TEST(IGTLServer, TwoClientsGetEveryMessageAndALostOneLeavesTheOther)
{
  vorlen::CapturingSink sink;
  IGTLServer::Pointer server = StartServer();
  ASSERT_TRUE(server.IsNotNull());
  IGTLClient::Pointer first = StartClient(server->GetPortNumber());
  IGTLClient::Pointer second = StartClient(server->GetPortNumber());
  ASSERT_TRUE(first.IsNotNull() && second.IsNotNull());
  // Both clients must be registered before the send, or the snapshot taken by the sending thread
  // could miss one.
  ASSERT_TRUE(WaitUntil([&] { return server->GetNumberOfConnections() == 2; }));

  EventCounter sent(server, MessageSentEvent());
  EventCounter lost(server, LostConnectionEvent());
  EventCounter firstGot(first, MessageReceivedEvent());
  EventCounter secondGot(second, MessageReceivedEvent());

  // The server packs the message once and writes it to every registered client, raising one sent
  // event per client.
  ASSERT_TRUE(server->SendMessage(IGTLMessage::New(MakeString("to both"))));
  ASSERT_TRUE(WaitUntil([&] { return firstGot.Count() == 1 && secondGot.Count() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return sent.Count() == 2; })) << "one event per client";
  EXPECT_EQ("to both", TextOf(first->GetNextStringMessage()));
  EXPECT_EQ("to both", TextOf(second->GetNextStringMessage()));

  // The server learns of the close on its receiving thread. It logs the loss at level 1 and the
  // removal at level 0.
  first->CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return server->GetNumberOfConnections() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return lost.Count() == 1; })) << "fired after the client left the list";
  EXPECT_EQ(1, CountRecords(sink, "Lost connection to a client socket. ", 1));
  EXPECT_EQ(1, CountRecords(sink, "Removed client socket from server client list.", 0));

  // After the loss only the second client is registered, so only it receives this message.
  ASSERT_TRUE(server->SendMessage(IGTLMessage::New(MakeString("to one"))));
  ASSERT_TRUE(WaitUntil([&] { return secondGot.Count() == 2; }));
  EXPECT_EQ("to one", TextOf(second->GetNextStringMessage()));

  // and the remaining client still reaches the server
  EventCounter serverGot(server, MessageReceivedEvent());
  ASSERT_TRUE(second->SendMessage(IGTLMessage::New(MakeString("back"))));
  EXPECT_TRUE(WaitUntil([&] { return serverGot.Count() == 1; }));
}

TEST(IGTLServer, AClientIsNamedOnArrivalAndWhenLostWhetherItClosedOrResetItsConnection)
{
  // A reset connection answers no peer address any more: the server still
  // names it, also when the reset came before the server accepted it.
  enum class End
  {
    Close,
    Reset,
    ResetBeforeAccept
  };
  // Each ending runs with its own mutex, lists and server. The observers run on the server's
  // worker threads, hence the locking around every list.
  const std::vector<std::pair<End, std::string>> cases = {
    {End::Close, "closed"}, {End::Reset, "reset"}, {End::ResetBeforeAccept, "reset before the accept"}};
  for (const auto &c : cases)
  {
    const std::string &how = c.second;
    std::mutex mutex;
    // Each arrival event records the client it names. Any event of another type is recorded as a
    // marker text, so it fails the comparison below.
    std::vector<std::string> arrivals;            // the client each arrival names
    std::uint64_t connection = 0;                 // and its connection number
    std::vector<std::vector<std::string>> passes; // the clients each lost event names
    const auto seen = [&](const auto &list) {
      std::lock_guard<std::mutex> lock(mutex);
      return !list.empty();
    };
    // listening, but accepting only once its threads run
    IGTLServer::Pointer server = IGTLServer::New(true);
    // Port 0 lets the system choose the port. OpenConnection writes the chosen port back, and
    // ConnectRaw then uses it.
    server->SetPortNumber(0);
    // The server listens after OpenConnection but accepts nothing until StartCommunication starts
    // its worker threads.
    ASSERT_TRUE(server->OpenConnection()) << how;
    server->AddObserver(NewClientConnectionEvent(),
                        FunctionCommand::New([&](itk::Object *, const itk::EventObject &event) {
                          const auto *arrived = dynamic_cast<const ClientConnectedEvent *>(&event);
                          std::lock_guard<std::mutex> lock(mutex);
                          arrivals.push_back(arrived ? arrived->GetClient() : "(an arrival without a client)");
                          connection = arrived ? arrived->GetConnection() : 0;
                        }));
    server->AddObserver(LostConnectionEvent(), FunctionCommand::New([&](itk::Object *, const itk::EventObject &event) {
                          const auto *lost = dynamic_cast<const LostClientsEvent *>(&event);
                          std::lock_guard<std::mutex> lock(mutex);
                          passes.push_back(lost ? lost->GetClients()
                                                : std::vector<std::string>{"(a lost event without clients)"});
                        }));

    // Queued in the listen backlog until the server starts accepting.
    IGTLClientSocket::Pointer peer = ConnectRaw(server->GetPortNumber());
    ASSERT_TRUE(peer.IsNotNull()) << how;
    // Taken before any reset: it is the name the server must report even once the connection no
    // longer answers a peer address.
    const std::string address = LocalAddressOf(peer);
    if (c.first == End::ResetBeforeAccept)
    {
      // The reset happens while the connection is still unaccepted, so the server accepts an
      // already reset connection.
      ResetConnection(peer);
      ASSERT_TRUE(server->StartCommunication()) << how;
    }
    else
    {
      ASSERT_TRUE(server->StartCommunication()) << how;
      ASSERT_TRUE(WaitUntil([&] { return seen(arrivals); })) << how;
      // The arrival event is raised after the client joins the list, so the client is registered
      // by the time the event is seen.
      EXPECT_TRUE(server->HasClient(connection)) << how;
      if (c.first == End::Reset)
        ResetConnection(peer);
      else
        peer->Close();
    }
    // Waits for both events, because in the reset-before-accept case neither has been seen yet.
    ASSERT_TRUE(WaitUntil([&] { return seen(passes) && seen(arrivals); })) << how;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Exactly one arrival and one lost event, each naming the same address.
      EXPECT_EQ(std::vector<std::string>{address}, arrivals) << how;
      EXPECT_EQ(std::vector<std::vector<std::string>>{{address}}, passes) << how;
      EXPECT_NE(0u, connection) << how;
      EXPECT_FALSE(server->HasClient(connection)) << how;
    }
    // The observers capture this iteration's locals by reference, so they are removed before those
    // locals go out of scope.
    server->RemoveAllObservers();
    server->CloseConnection();
  }
}

TEST(IGTLClient, ALostServerEndsTheThreadsButNotTheRunningState)
{
  vorlen::CapturingSink sink;
  IGTLServer::Pointer server = StartServer();
  ASSERT_TRUE(server.IsNotNull());
  IGTLClient::Pointer client = IGTLClient::New(true);
  client->SetPortNumber(server->GetPortNumber());
  ASSERT_TRUE(client->OpenConnection());
  // Counted while the server's threads run but before the client starts its own loops.
  const int threadsWithoutClientLoops = CountThreads();
  EventCounter lost(client, LostConnectionEvent());
  ASSERT_TRUE(client->StartCommunication());
  ASSERT_TRUE(WaitUntil([&] { return server->GetNumberOfConnections() == 1; }));

  server->CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return lost.Count() == 1; }));
  // Falling below the earlier count means the server's threads have ended and the client's loops
  // are gone too.
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() == threadsWithoutClientLoops - 3; }))
    << "neither the server's nor the client's loops run";
  // Losing the server ends the client's loops but leaves its state at Running. Only
  // StopCommunication brings it back to Ready.
  EXPECT_EQ(IGTLDevice::Running, client->GetState());
  EXPECT_EQ(1, CountRecords(sink, "Lost connection to server socket.", 1));
  EXPECT_TRUE(client->StopCommunication());
  EXPECT_EQ(IGTLDevice::Ready, client->GetState());
}

TEST(IGTLServer, ClosingDisconnectsEveryClientAndTheServerCanBeOpenedAgainOnItsPort)
{
  IGTLServer::Pointer server = StartServer();
  ASSERT_TRUE(server.IsNotNull());
  // StartServer opened on a chosen port, so every reopen below reuses this fixed number.
  const int port = server->GetPortNumber();
  for (int round = 0; round < 3; ++round)
  {
    IGTLClientSocket::Pointer a = ConnectRaw(port);
    IGTLClientSocket::Pointer b = ConnectRaw(port);
    ASSERT_TRUE(a.IsNotNull() && b.IsNotNull());
    ASSERT_TRUE(WaitUntil([&] { return server->GetNumberOfConnections() == 2; }));
    // Leaves unread data queued at the server for the close to deal with.
    ASSERT_TRUE(SendBytes(a, Packed(MakeString("hello"))));

    ASSERT_TRUE(server->CloseConnection());
    EXPECT_EQ(IGTLDevice::Setup, server->GetState());
    EXPECT_EQ(0u, server->GetNumberOfConnections());
    char byte;
    // Both raw peers see the close within the wait instead of timing out.
    EXPECT_EQ(IGTLSocketResult::Closed, a->ReceiveExactly(&byte, 1, 5000));
    EXPECT_EQ(IGTLSocketResult::Closed, b->ReceiveExactly(&byte, 1, 5000));

    // at once, on the same port, with the old connections in TIME_WAIT
    ASSERT_TRUE(server->OpenConnection());
    EXPECT_EQ(port, server->GetPortNumber());
    ASSERT_TRUE(server->StartCommunication());
  }
}

TEST(IGTLServer, AClientInTheMiddleOfAMessageDoesNotStallTheOthers)
{
  IGTLServer::Pointer server = StartServer();
  ASSERT_TRUE(server.IsNotNull());
  // A long transfer timeout keeps the server from dropping the slow client while its message is
  // incomplete.
  server->SetTransferTimeout(60000);
  IGTLClientSocket::Pointer slow = ConnectRaw(server->GetPortNumber());
  ASSERT_TRUE(slow.IsNotNull());
  ASSERT_TRUE(WaitUntil([&] { return server->GetNumberOfConnections() == 1; }));
  const std::vector<unsigned char> message = Packed(MakeString("slow"));
  // Only the first 30 bytes of the packed message are sent, so the server holds a partial message
  // from this client.
  ASSERT_TRUE(SendBytes(slow, std::vector<unsigned char>(message.begin(), message.begin() + 30)));

  IGTLClient::Pointer fast = StartClient(server->GetPortNumber());
  ASSERT_TRUE(fast.IsNotNull());
  EventCounter got(server, MessageReceivedEvent());
  for (int i = 0; i < 5; ++i)
  {
    ASSERT_TRUE(fast->SendMessage(IGTLMessage::New(MakeString("fast " + std::to_string(i)))));
    // Each fast message must arrive while the slow client is still partway through its own.
    ASSERT_TRUE(WaitUntil([&] { return got.Count() == i + 1; }));
  }
  EXPECT_EQ(2u, server->GetNumberOfConnections()) << "the slow client is still there, half a header sent";

  // Completing the message lets the server deliver it as the sixth received message.
  ASSERT_TRUE(SendBytes(slow, std::vector<unsigned char>(message.begin() + 30, message.end())));
  ASSERT_TRUE(WaitUntil([&] { return got.Count() == 6; }));
  EXPECT_EQ("slow", TextOf(server->GetNextStringMessage()));
}
