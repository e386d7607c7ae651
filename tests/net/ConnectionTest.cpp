// Connection against a real loopback socket pair: the line reader (echo, CR LF cut, lineSize cuts,
// type-ahead, a full buffer, time-outs, a peer that goes), sending, moving, the chat queue's limit,
// shutdown and the close at the last reference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net/Connection.h"
#include "net/FailureOf.h"
#include "support/SocketPair.h"
#include "util/Limits.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class ConnectionTest : public testing::Test {
 protected:
  Connection& connection() { return *pair.server; }

  // One ReadHeaderLine into a destination of exactly lineSize bytes, followed by guard bytes that
  // must stay untouched.
  std::string ReadLine(int lineSize = 1024, int timeoutSeconds = 5) {
    return ReadLineOf(connection(), lineSize, timeoutSeconds);
  }

  static std::string ReadLineOf(Connection& from, int lineSize = 1024, int timeoutSeconds = 5) {
    constexpr int kGuard = 16;
    std::vector<char> line(static_cast<size_t>(lineSize + kGuard), '#');
    from.ReadHeaderLine(line.data(), lineSize, timeoutSeconds);
    EXPECT_TRUE(std::all_of(line.begin() + lineSize, line.end(), [](char c) { return c == '#'; }))
        << "wrote past lineSize " << lineSize;
    const auto end = std::find(line.begin(), line.begin() + lineSize, '\0');
    EXPECT_NE(end, line.begin() + lineSize) << "no NUL within lineSize " << lineSize;
    return std::string(line.begin(), end);
  }

  std::string Buffered() {
    return std::string(connection().buffer.get(), static_cast<size_t>(connection().fill));
  }

  SocketPair pair = MakeSocketPair();
};

struct LineCase {
  const char* name;
  std::string input;  // sent in one packet, followed by "next\r\n"
  int lineSize;
  std::string line;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ConnectionLineTest : public ConnectionTest, public testing::WithParamInterface<LineCase> {};

TEST_P(ConnectionLineTest, GivesTheLineEchoesEveryByteAndStartsTheNextBehindTheLineFeed) {
  const LineCase& c = GetParam();
  pair.client.Send(c.input + "next\r\n");
  EXPECT_EQ(ReadLine(c.lineSize), c.line);
  EXPECT_EQ(ReadLine(c.lineSize), "next");
  EXPECT_EQ(connection().fill, 0);
  EXPECT_EQ(pair.client.ReadUntil("next\r\n"), c.input + "next\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConnectionLineTest,
    testing::Values(
        LineCase{"CrLfIsCut", "quit\r\n", 1024, "quit"}, LineCase{"CrLfAloneIsEmpty", "\r\n", 1024, ""},
        LineCase{"LoneLineFeedIsEmpty", "\n", 1024, ""},
        LineCase{"LineFeedAloneLosesTheLastCharacter", "abcd\n", 1024, "abc"},
        LineCase{"BackspaceAndDeleteAreOrdinaryBytes", "ab\bc\x7f\r\n", 1024, "ab\bc\x7f"},
        LineCase{"NulEndsTheText", std::string("ab\0cd\r\n", 7), 1024, "ab"},
        LineCase{"SevenOfLineSizeTenComeWhole", "1234567\r\n", 10, "1234567"},
        LineCase{"EightOfLineSizeTenAreCutToSeven", "12345678\r\n", 10, "1234567"},
        LineCase{"NineOfLineSizeTenAreCutToSeven", "123456789\r\n", 10, "1234567"},
        LineCase{"LongLineOfLineSizeTenIsCutToSeven", "1234567890abcdefghij\r\n", 10, "1234567"},
        LineCase{"LongestWholeLobbyLine", std::string(1021, 'x') + "\r\n", 1024, std::string(1021, 'x')},
        LineCase{"LineFillingTheBufferIsCut", std::string(1022, 'y') + "\r\n", 1024, std::string(1021, 'y')}),
    [](const testing::TestParamInfo<LineCase>& test) { return std::string(test.param.name); });

TEST_F(ConnectionTest, SecondLineOfAPacketIsServedWithNoReceiveAndNoFurtherEcho) {
  pair.client.Send("one\r\ntwo\r\n");
  EXPECT_EQ(ReadLine(), "one");
  EXPECT_EQ(pair.client.ReadUntil("two\r\n"), "one\r\ntwo\r\n");
  // Nothing more comes: a receive would run out after one second.
  EXPECT_EQ(FailureOf([&] { EXPECT_EQ(ReadLine(1024, 1), "two"); }), "");
  EXPECT_EQ(pair.client.ReadAvailable(300ms), "");
}

TEST_F(ConnectionTest, TypeAheadStaysBufferedForTheNextLine) {
  pair.client.Send("go\r\nty");
  EXPECT_EQ(ReadLine(), "go");
  EXPECT_EQ(Buffered(), "ty");
  EXPECT_EQ(pair.client.ReadUntil("go\r\nty"), "go\r\nty");
  pair.client.Send("pe\r\n");
  EXPECT_EQ(ReadLine(), "type");
  EXPECT_EQ(pair.client.ReadUntil("\r\n"), "pe\r\n");
}

TEST_F(ConnectionTest, NothingArrivingGivesReceiveTimeoutAndKeepsThePartialLine) {
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "Receive timeout");
  pair.client.Send("ab");
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "Receive timeout");
  EXPECT_EQ(Buffered(), "ab");
  pair.client.Send("c\r\n");
  EXPECT_EQ(ReadLine(1024, 1), "abc");
  EXPECT_EQ(pair.client.ReadUntil("\r\n"), "abc\r\n");
}

TEST_F(ConnectionTest, TimeOutBoundsEachWaitNotTheWholeLine) {
  // Eight bytes 200 ms apart take longer than the one-second time-out in all.
  std::thread typist([this] {
    for (char c : std::string("abcdef\r\n")) {
      std::this_thread::sleep_for(200ms);
      pair.client.Send(std::string(1, c));
    }
  });
  EXPECT_EQ(FailureOf([&] { EXPECT_EQ(ReadLine(1024, 1), "abcdef"); }), "");
  typist.join();
}

TEST_F(ConnectionTest, FullBufferWithoutLineFeedTimesOutThenFailsOnAnyFurtherByte) {
  const std::string block(1024, 'z');
  pair.client.Send(block);
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "Receive timeout");
  EXPECT_EQ(connection().fill, 1024);
  EXPECT_EQ(pair.client.ReadUntil(block), block);

  pair.client.Send("\r\n");
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "ReadHeaderLine");
  EXPECT_EQ(pair.client.ReadAvailable(200ms), "");
}

// The bytes of a subnegotiation that has not ended take room in the buffer as data does, so a
// client cannot keep a line open for ever by never ending one; ended ones take none.
TEST_F(ConnectionTest, UnendedSubnegotiationFillsTheBufferAsDataWould) {
  const std::string begin = "\xff\xfa";
  pair.client.Send("ab" + begin + std::string(1020, 'n'));
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "Receive timeout");
  EXPECT_EQ(Buffered(), "ab");
  pair.client.Send("\r\n");
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "ReadHeaderLine");
}

// A command begun in the last byte of a full buffer: the byte counts, and nothing more fits.
TEST_F(ConnectionTest, CommandBegunInTheLastByteOfTheBufferFillsIt) {
  pair.client.Send(std::string(1023, 'y') + "\xff");
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "Receive timeout");
  pair.client.Send("\xfa\r\n");
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "ReadHeaderLine");
  EXPECT_EQ(connection().fill, 1023);
}

TEST_F(ConnectionTest, EndedSubnegotiationsTakeNoRoom) {
  const std::string subnegotiation = "\xff\xfa" + std::string(1000, 'n') + "\xff\xf0";
  pair.client.Send("ab" + subnegotiation + "cd" + subnegotiation + "ef\r\n");
  EXPECT_EQ(ReadLine(), "abcdef");
  EXPECT_EQ(pair.client.ReadUntil("\r\n"), "abcdef\r\n");
}

struct TrickleCase {
  const char* name;
  std::string piece;  // sent again and again, never a line feed
};

void PrintTo(const TrickleCase& c, std::ostream* out) { *out << c.name; }

class LineDeadlineTest : public ConnectionTest, public testing::WithParamInterface<TrickleCase> {};

TEST_P(LineDeadlineTest, TrickledLineEndsWithReceiveTimeoutAtTheDeadline) {
  std::atomic<bool> done{false};
  std::thread typist([&] {
    while (!done) {
      pair.client.Send(GetParam().piece);
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto start = Clock::now();
  std::vector<char> line(1024);
  // Each piece comes well within the one-second wait for more; the line never does.
  const std::string failure =
      FailureOf([&] { connection().ReadHeaderLine(line.data(), 1024, 1, start + 1500ms); });
  const auto took = Clock::now() - start;
  done = true;
  typist.join();
  EXPECT_EQ(failure, "Receive timeout");
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 3s);
}

INSTANTIATE_TEST_SUITE_P(Pieces, LineDeadlineTest,
                         testing::Values(TrickleCase{"AByteAtATime", "a"},
                                         TrickleCase{"TelnetNop", "\xff\xf1"},
                                         TrickleCase{"Subnegotiation", "\xff\xfa\x1f\xff\xf0"}),
                         [](const testing::TestParamInfo<TrickleCase>& test) {
                           return std::string(test.param.name);
                         });

TEST_F(ConnectionTest, LineThatComesBeforeTheDeadlineIsRead) {
  pair.client.Send("tu");
  std::thread typist([&] {
    std::this_thread::sleep_for(300ms);
    pair.client.Send("lip\r\n");
  });
  std::vector<char> line(1024);
  EXPECT_EQ(FailureOf([&] { connection().ReadHeaderLine(line.data(), 1024, 1, Clock::now() + 2s); }), "");
  typist.join();
  EXPECT_STREQ(line.data(), "tulip");
}

TEST_F(ConnectionTest, PeerClosingMidLineGivesReadHeaderLine) {
  pair.client.Send("half a li");
  pair.client.Close();
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 5); }), "ReadHeaderLine");
}

TEST_F(ConnectionTest, ClientThatStopsReadingTimesOutSendsAndTheEcho) {
  ShrinkBuffers(pair);
  const std::vector<char> block(8 << 20, 'w');
  const auto start = Clock::now();
  EXPECT_EQ(FailureOf([&] { connection().SendAll(block.data(), static_cast<int>(block.size()), 1); }),
            "Send timeout");
  EXPECT_EQ(FailureOf([&] { connection().Send(block.data(), 100, 1); }), "Send timeout");
  // Each wait is bounded by its one second, however much of a block finds room.
  EXPECT_LT(Clock::now() - start, 5s);

  // The echo waits its own ten seconds for room, then the line read fails.
  pair.client.Send("x\r\n");
  EXPECT_EQ(FailureOf([&] { ReadLine(1024, 1); }), "ReadHeaderLine::write");
}

TEST_F(ConnectionTest, SendToAPeerThatHasGoneRaisesSendWithoutEndingTheProcess) {
  std::signal(SIGPIPE, SIG_DFL);
  pair.client.Close();
  std::string failure;
  for (const auto deadline = Clock::now() + 5s; failure.empty() && Clock::now() < deadline;) {
    failure = FailureOf([&] { connection().WriteLine("anyone there?"); });
    if (failure.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(failure, "Send");
}

TEST_F(ConnectionTest, WriteLineAppendsCrLfAndReturnsTheCountSent) {
  EXPECT_EQ(connection().WriteLine(""), 2);
  EXPECT_EQ(pair.client.ReadUntil("\r\n"), "\r\n");
  EXPECT_EQ(connection().WriteLine("Good bye"), 10);
  EXPECT_EQ(pair.client.ReadUntil("\r\n"), "Good bye\r\n");
  EXPECT_EQ(connection().SendAll("% ", 2, 1), 2);
  EXPECT_EQ(pair.client.ReadAvailable(200ms), "% ");
}

TEST_F(ConnectionTest, MovedConnectionKeepsBufferedBytesAndTelnetStateAndTheOldHoldsNothing) {
  // The packet ends inside a telnet command (IAC, then WILL ECHO in the next packet).
  pair.client.Send("ab\r\ncd\xff");
  EXPECT_EQ(ReadLine(), "ab");
  EXPECT_EQ(Buffered(), "cd");
  connection().flags = Connection::kLoggedIn;
  const int socket = connection().handle;

  Connection moved(std::move(connection()));
  EXPECT_EQ(connection().handle, Socket::kNoSocket);
  EXPECT_EQ(connection().buffer.get(), nullptr);
  EXPECT_EQ(connection().fill, 0);
  EXPECT_EQ(moved.handle, socket);
  EXPECT_EQ(moved.flags, Connection::kLoggedIn);
  ASSERT_EQ(moved.fill, 2);

  pair.client.Send(
      "\xfb\x01"
      "ef\r\n");
  EXPECT_EQ(ReadLineOf(moved), "cdef");
  EXPECT_EQ(pair.client.ReadUntil("ef\r\n"), "ab\r\ncdef\r\n");
  EXPECT_EQ(moved.WriteLine("still here"), 12);
  EXPECT_EQ(pair.client.ReadUntil("\r\n"), "still here\r\n");
  moved.Close();
}

TEST_F(ConnectionTest, LinesFromTwoThreadsAtOnceNeverInterleave) {
  constexpr int kLines = 20;
  constexpr size_t kLength = 60000;  // far more than one send takes at a time
  std::atomic<int> failures{0};
  auto writer = [&](char fillWith) {
    const std::string text(kLength, fillWith);
    for (int i = 0; i < kLines; ++i) {
      if (!FailureOf([&] { connection().WriteLine(text.c_str()); }).empty()) ++failures;
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  int whole[2] = {0, 0};
  for (int i = 0; i < 2 * kLines; ++i) {
    const std::string line = pair.client.ReadUntil("\r\n", 10s);
    if (line.empty()) break;
    const char first = line[0];
    EXPECT_EQ(line, std::string(kLength, first) + "\r\n") << "line " << i << " is mixed or cut";
    if (first == 'a' || first == 'b') ++whole[first - 'a'];
  }
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(whole[0], kLines);
  EXPECT_EQ(whole[1], kLines);
}

TEST_F(ConnectionTest, ShutdownFromAnotherThreadEndsThePendingRead) {
  EXPECT_FALSE(connection().HasFailed());
  std::string failure = "still reading";
  const auto start = Clock::now();
  std::thread owner([&] { failure = FailureOf([&] { ReadLine(1024, 5); }); });
  std::this_thread::sleep_for(100ms);  // let the owner reach its wait
  connection().Shutdown();
  owner.join();
  EXPECT_EQ(failure, "ReadHeaderLine");
  EXPECT_LT(Clock::now() - start, 4s) << "the read waited for its time-out";
  EXPECT_TRUE(connection().HasFailed());
  EXPECT_EQ(FailureOf([&] { connection().WriteLine("too late"); }), "Send");
  EXPECT_TRUE(pair.client.WaitForClose());
}

// Fills the kernel buffers towards the client, which reads nothing yet; the bytes of filler.
size_t Clog(SocketPair& pair) {
  ShrinkBuffers(pair);
  const std::string filler(4096, 'f');
  size_t total = 0;
  for (ssize_t sent;
       (sent = send(pair.server->handle, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
    total += static_cast<size_t>(sent);
  return total;
}

// Towards a client whose socket is full, Deliver queues without waiting; the line that takes
// the queue past its limit ends the client, and later lines are dropped at once.
TEST_F(ConnectionTest, DeliverQueuesWithoutWaitingUpToItsLimitThenEndsTheClient) {
  Clog(pair);
  const std::string line = std::string(1000, 'c') + "\r\n";
  const int fitting = limits::kQueueBytes / static_cast<int>(line.size());
  int delivered = 0;
  while (!connection().HasFailed() && delivered < 2 * fitting) {
    connection().Deliver(line);
    ++delivered;
  }
  // Up to one line may still have found room in the socket.
  EXPECT_GE(delivered, fitting + 1);
  EXPECT_LE(delivered, fitting + 2) << "the queue had no limit";
  connection().Deliver(line);
  EXPECT_FALSE(connection().Shutdown()) << "the client was not ended";
  EXPECT_TRUE(pair.client.WaitForClose());
}

// What others handed over goes out first, whole, as room comes: the owner's own line waits
// behind all of it, a line delivered while the owner waits for room included.
TEST_F(ConnectionTest, OwnersWriteGoesOutBehindWhatOthersQueued) {
  const size_t filler = Clog(pair);
  const std::string chat = std::string(20000, 'q') + "\r\n";
  connection().Deliver(chat);
  std::thread owner([&] { EXPECT_EQ(connection().WriteLine("mine"), 6); });
  std::this_thread::sleep_for(100ms);  // let the owner reach its wait for room
  connection().Deliver("later\r\n");
  std::string received;
  char chunk[65536];
  while (received.size() < filler + chat.size() + 13) {
    const ssize_t n = recv(pair.client.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<size_t>(n));
  }
  owner.join();
  ASSERT_GE(received.size(), filler);
  EXPECT_EQ(received.substr(filler), chat + "later\r\nmine\r\n");
  EXPECT_EQ(pair.client.ReadAvailable(100ms), "");
}

TEST(ConnectionOwnershipTest, ShutdownCutsTheClientOffAtOnceAndTheLastReferenceClosesTheDescriptor) {
  SocketPair pair = MakeSocketPair();
  ConnectionPtr lobby(std::move(pair.server));
  ConnectionPtr game = lobby;
  const int descriptor = lobby->handle;
  EXPECT_TRUE(game->Shutdown());
  EXPECT_FALSE(lobby->Shutdown()) << "a second end must find it ended";
  EXPECT_TRUE(pair.client.WaitForClose());
  EXPECT_EQ(FailureOf([&] { lobby->WriteLine("too late"); }), "Send");

  game.reset();
  EXPECT_NE(fcntl(descriptor, F_GETFD), -1) << "closed while a reference was left";
  lobby.reset();
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "still open after the last reference went";
}

TEST(ConnectionOwnershipTest, LastReferenceClosesAConnectionThatWasNeverShutDown) {
  SocketPair pair = MakeSocketPair();
  pair.server.reset();
  EXPECT_TRUE(pair.client.WaitForClose());
}

}  // namespace
