// The support page over a real support centre and the TLS support stand-in: while a 50 MB video
// uploads from the reply composer, the text typed into the reply box keeps every character, the
// caret, the focus and an input-method composition across every progress notification.

#include <QApplication>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTest>

#include "app/itsm/ui/foundation/text_area.h"
#include "app/shell/surfaces/support/support_view.h"
#include "app/tests/support/support_center_rig.h"
#include "app/tests/support/support_page_fixture.h"

namespace {

using namespace supportRig;

class SupportPageCenterTest : public SupportCenterTest {
protected:
    // The header is two MP4 boxes whose lengths match their bytes: 0x14 is 20 (4 length, 8
    // "ftypisom", 4 zeros, 4 "mp42") and 0x10 is 16 (4 length, 4 "moov", 8 zeros). The local QFile
    // closes on return, so the data is flushed before the path is used.
    QString writeVideo(std::int64_t bytes) {
        const QString path = root.path() + "/clip.mp4";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray head = QByteArray::fromHex("00000014") + "ftypisom" + QByteArray(4, '\0') + "mp42" +
                                QByteArray::fromHex("00000010") + "moov" + QByteArray(8, '\0');
        file.write(head);
        const QByteArray chunk(1 << 20, 'm');
        // For 50,000,000 bytes, 49,999,964 remain after the 36-byte header: 47 full chunks, then
        // one cut to 716,892. The count still drops by a whole chunk, so it goes negative and ends
        // the loop.
        for (std::int64_t left = bytes - head.size(); left > 0; left -= chunk.size())
            file.write(chunk.left(static_cast<qsizetype>(std::min<std::int64_t>(left, chunk.size()))));
        return path;
    }
};

TEST_F(SupportPageCenterTest, ProgressNotificationsKeepTheTypedReplyAndItsComposition) {
    SupportCenter& centre = make();
    SupportTicket ticket = SupportPageFixture::ticket(1, QStringLiteral("Screen flickers"));
    // The ticket exists only in this test, so each snapshot has to put it back at the front;
    // otherwise the open ticket would be absent from the new data.
    const auto snapshot = [&] {
        SupportPageData data = SupportPageData::of(centre, QStringLiteral("mbp"), false, QStringLiteral("macOS 14.5"));
        data.tickets.insert(data.tickets.begin(), ticket);
        return data;
    };
    SupportCallbacks callbacks;
    callbacks.setReplyText = [&](const QString& id, const QString& text) { centre.setReplyText(id, text); };
    callbacks.sendReply = [&](const QString& id) { return centre.sendReply(id); };
    SupportViewInputs in;
    in.data = snapshot();
    in.now = QDateTime::currentDateTimeUtc();
    in.callbacks = callbacks;
    in.openTicket = ticket.id;
    SupportView view(std::move(in));
    view.resize(680, 900);
    view.show();
    view.activateWindow();
    // In Qt a widget reports focus only while its window is active, so the later hasFocus checks
    // depend on this wait.
    ASSERT_TRUE(waitUntil([&] { return view.isActiveWindow(); }));

    ItsmTextArea* area = view.state().replyArea();
    ASSERT_NE(area, nullptr);
    QPlainTextEdit* editor = area->editor();
    editor->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(editor, QStringLiteral("The flicker starts after lunch"));
    QTextCursor cursor = editor->textCursor();
    // Position 4 lies just after "The ", away from the end, so a caret that jumps to the start or
    // the end is noticed.
    cursor.setPosition(4);
    editor->setTextCursor(cursor);
    // This is preedit text with no commit string: it is displayed at the caret but stays out of
    // the document, so the expected text does not contain it yet.
    QInputMethodEvent composing(QStringLiteral("かな"), {});
    QApplication::sendEvent(editor, &composing);
    ASSERT_TRUE(area->composing());

    int notifications = 0;
    int progressed = 0;
    bool kept = true;
    // Each notification feeds the view a fresh snapshot and then checks the editor at once. One
    // failure leaves kept false for good, even if a later update restores the state. The pointer
    // comparison comes first, so a replaced text area stops the expression before the old one is
    // read.
    auto subscription = centre.listen([&] {
        ++notifications;
        view.setData(snapshot(), QDateTime::currentDateTimeUtc());
        const auto composer = centre.composer(ticket.id);
        if (composer && !composer->files.empty() && composer->files.front()->state() == SupportUploadState::uploading) ++progressed;
        kept = kept && view.state().replyArea() == area && area->text() == QStringLiteral("The flicker starts after lunch") &&
               editor->textCursor().position() == 4 && area->composing() && editor->hasFocus();
    });
    const QString video = writeVideo(50'000'000);
    QFuture<QStringList> attached = centre.attach(ticket.id, {video});
    // Polling before result() matters because result() blocks until the future finishes. The
    // upload itself is awaited separately below.
    ASSERT_TRUE(waitUntil([&] { return attached.isFinished(); }, 60s));
    ASSERT_TRUE(attached.result().isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto composer = centre.composer(ticket.id);
            return composer && !composer->files.empty() && composer->files.front()->state() == SupportUploadState::uploaded;
        },
        120s));
    // kept starts out true, so without enough notifications during the upload it would prove
    // nothing.
    EXPECT_GE(progressed, 20);
    EXPECT_TRUE(kept) << "after " << notifications << " notifications";
    EXPECT_EQ(area->text(), QStringLiteral("The flicker starts after lunch"));
    EXPECT_EQ(editor->textCursor().position(), 4);
    EXPECT_TRUE(area->composing());
    // Ends the composition with an empty preedit and inserts the committed text at position 4,
    // between "The " and "flicker".
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QStringLiteral("かな"));
    QApplication::sendEvent(editor, &commit);
    EXPECT_EQ(area->text(), QStringLiteral("The かなflicker starts after lunch"));
}

}  // namespace
