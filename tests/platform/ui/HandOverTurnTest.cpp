// Hand-overs share the UI thread with everything else it does: one that queues another does not
// keep the thread to itself, so painting, timers and the user's clicks get their turn between.
#include "Exception.h"
#include "TestSupport.h"
#include "Threading.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <gtest/gtest.h>

TEST(HandOverTurnTest, AChainOfQueuedProceduresLetsOtherEventsIn)
{
    constexpr int chain = 1000;
    int links = 0;
    int linksWhenTheOtherEventRan = -1;
    std::function<void()> link = [&] {
        if (++links == 1) {
            // Posted while the chain is running: it must not wait for the chain's end.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { linksWhenTheOtherEventRan = links; },
                Qt::QueuedConnection);
        }
        if (links < chain) {
            TThread::Queue(nullptr, link);
        }
    };

    TThread::Queue(nullptr, link);

    ASSERT_TRUE(WaitUntil([&] { return links == chain && linksWhenTheOtherEventRan >= 0; }));
    EXPECT_LT(linksWhenTheOtherEventRan, chain);
}

TEST(HandOverTurnTest, QueuedProceduresRunInOrderAndAFailureIsDropped)
{
    QStringList ran;
    TThread::Queue(nullptr, [&] { ran << "first"; });
    TThread::Queue(nullptr, [] { throw Exception(QStringLiteral("nobody waits for this")); });
    TThread::Queue(nullptr, [&] { ran << "third"; });
    ASSERT_TRUE(WaitUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, QStringList({"first", "third"}));
}
