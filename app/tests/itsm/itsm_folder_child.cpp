// A second app instance for the folder tests, in the VARN_ROOT and HOME it is given:
//   hold-lock  locks the folder and its instance lock, says "locked" and waits to be killed;
//   rewrite    locks the folder and rewrites "state.json" whole, over and over, saying "started"
//              after the first write; each content names its own length, so a torn file shows.
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/itsm/data/posix_secure_dir.h"

namespace {

void say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "<length>:" then filler up to that length; lengths vary so writes take several calls.
QByteArray content(int round) {
    const int length = 1000 + (round * 7919) % 300000;
    QByteArray bytes = QByteArray::number(length) + ':';
    bytes.append(length - bytes.size(), static_cast<char>('a' + round % 26));
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::shared_ptr<SecureFolder> folder = PosixSecureDir::mac().open([](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }).result();
    if (!folder) {
        say("no folder");
        return 3;
    }
    if (std::strcmp(argv[1], "hold-lock") == 0) {
        QString why;
        const std::shared_ptr<ItsmHeldLock> lock = folder->tryLockInstance(why).result();
        if (!lock) {
            say("refused");
            return 4;
        }
        say("locked");
        while (true) ::pause();
    }
    if (std::strcmp(argv[1], "rewrite") == 0) {
        const std::shared_ptr<ItsmFolder> files = folder->files();
        for (int round = 0;; ++round) {
            files->writeAtomic(QStringLiteral("state.json"), content(round)).waitForFinished();
            if (round == 0) say("started");
        }
    }
    return 2;
}
