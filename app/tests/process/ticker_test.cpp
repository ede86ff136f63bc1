#include "app/process/ticker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using namespace std::chrono_literals;

// The main loop's side: what reached the main and control ports, and the ticker's own port.
struct MainLoop {
    IsolateSetup setup(int intervalSeconds) {
        return IsolateSetup{[this](const PortMessage& m) {
                                if (m.port) {
                                    tickerPort = m.port;
                                    main << "<port>";
                                } else {
                                    main << m.text;
                                }
                            },
                            [this](const PortMessage& m) { control << m.text; }, intervalSeconds};
    }
    // Runs the loop until what it delivers has been answered (a reply takes one more turn).
    static void turn() {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }

    QStringList main;
    QStringList control;
    SendPort tickerPort;
};

TEST(Ticker, NothingArrivesInsideTheSpawnCall) {
    ManualTickSource clock;
    MainLoop loop;
    auto ticker = Ticker::spawn(loop.setup(10), Ticker::Mode::OnRequest);
    EXPECT_TRUE(loop.main.isEmpty());
    EXPECT_TRUE(loop.control.isEmpty());
    MainLoop::turn();
    EXPECT_EQ(loop.main, QStringList{"<port>"});
    EXPECT_EQ(loop.control, QStringList{"Isolate started"});
}

TEST(Ticker, OnRequestTicksAtOnceThenEveryIntervalFromTheFirstGet) {
    ManualTickSource clock;
    MainLoop loop;
    auto ticker = Ticker::spawn(loop.setup(10), Ticker::Mode::OnRequest);
    MainLoop::turn();
    clock.advance(60s);
    MainLoop::turn();
    EXPECT_EQ(loop.main, QStringList{"<port>"});  // no request yet: no ticks

    loop.tickerPort(PortMessage{"get", {}});
    MainLoop::turn();
    EXPECT_EQ(loop.main, (QStringList{"<port>", "get"}));
    loop.tickerPort(PortMessage{"get", {}});  // later requests change nothing
    clock.advance(25s);
    MainLoop::turn();
    EXPECT_EQ(loop.main, (QStringList{"<port>", "get", "get", "get"}));
    EXPECT_EQ(loop.control, QStringList{"Isolate started"});
}

TEST(Ticker, PeriodicTicksFromTheStartAndEchoesTexts) {
    ManualTickSource clock;
    MainLoop loop;
    auto ticker = Ticker::spawn(loop.setup(5), Ticker::Mode::Periodic, "CertificateProcessIsolate");
    MainLoop::turn();
    clock.advance(4s);
    MainLoop::turn();
    EXPECT_EQ(loop.main, QStringList{"<port>"});
    clock.advance(6s);
    MainLoop::turn();
    EXPECT_EQ(loop.main, (QStringList{"<port>", "CertificateProcessIsolate", "CertificateProcessIsolate"}));

    loop.tickerPort(PortMessage{"hello", {}});
    MainLoop::turn();
    EXPECT_EQ(loop.control, (QStringList{"Isolate started", "Received: hello"}));
}

TEST(Ticker, StoppingDropsTheTimerAndUndeliveredMessages) {
    ManualTickSource clock;
    MainLoop loop;
    auto ticker = Ticker::spawn(loop.setup(30), Ticker::Mode::Periodic, "flush");
    EXPECT_EQ(clock.activeTimers(), 1u);
    ticker.reset();
    EXPECT_EQ(clock.activeTimers(), 0u);
    MainLoop::turn();
    EXPECT_TRUE(loop.main.isEmpty());
    EXPECT_TRUE(loop.control.isEmpty());
}

TEST(TickSource, TheMonotonicReadingMovesWithTimeButNotWithAWallClockJump) {
    const TickSource::Monotonic::time_point before = tickSource().monotonic();
    EXPECT_LE(before, tickSource().monotonic());

    ManualTickSource manual;
    const auto start = manual.monotonic();
    int ticks = 0;
    auto timer = manual.every(100ms, [&] {
        ++ticks;
        EXPECT_EQ(manual.monotonic() - start, ticks * 100ms);  // a tick sees both readings moved
    });
    manual.advance(250ms);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(manual.monotonic() - start, 250ms);
    manual.setNow(manual.now() - std::chrono::hours(2));  // the wall clock set back
    EXPECT_EQ(manual.monotonic() - start, 250ms);
}

}  // namespace
