#include "app/shell/model/ztna.h"

QString enumText(ZtnaPhase phase) {
    switch (phase) {
        case ZtnaPhase::off: return QStringLiteral("ZtnaPhase.off");
        case ZtnaPhase::disconnected: return QStringLiteral("ZtnaPhase.disconnected");
        case ZtnaPhase::connecting: return QStringLiteral("ZtnaPhase.connecting");
        case ZtnaPhase::connected: return QStringLiteral("ZtnaPhase.connected");
        case ZtnaPhase::disconnecting: return QStringLiteral("ZtnaPhase.disconnecting");
        case ZtnaPhase::waitingForNetwork: return QStringLiteral("ZtnaPhase.waitingForNetwork");
        case ZtnaPhase::failed: return QStringLiteral("ZtnaPhase.failed");
    }
    return {};
}

QString enumText(ZtnaStep step) {
    switch (step) {
        case ZtnaStep::checkDevice: return QStringLiteral("ZtnaStep.checkDevice");
        case ZtnaStep::signIn: return QStringLiteral("ZtnaStep.signIn");
        case ZtnaStep::openTunnel: return QStringLiteral("ZtnaStep.openTunnel");
    }
    return {};
}

QString enumText(ZtnaAction action) {
    switch (action) {
        case ZtnaAction::connect: return QStringLiteral("ZtnaAction.connect");
        case ZtnaAction::retry: return QStringLiteral("ZtnaAction.retry");
    }
    return {};
}

QString enumText(ShellChipTone tone) {
    switch (tone) {
        case ShellChipTone::accent: return QStringLiteral("ShellChipTone.accent");
        case ShellChipTone::neutral: return QStringLiteral("ShellChipTone.neutral");
        case ShellChipTone::success: return QStringLiteral("ShellChipTone.success");
        case ShellChipTone::critical: return QStringLiteral("ShellChipTone.critical");
    }
    return {};
}

QString phaseWord(ZtnaPhase phase) {
    switch (phase) {
        case ZtnaPhase::off: return QStringLiteral("Off");
        case ZtnaPhase::disconnected: return QStringLiteral("Not connected");
        case ZtnaPhase::connecting: return QStringLiteral("Connecting…");
        case ZtnaPhase::connected: return QStringLiteral("Connected");
        case ZtnaPhase::disconnecting: return QStringLiteral("Disconnecting…");
        case ZtnaPhase::waitingForNetwork: return QStringLiteral("Waiting for network");
        case ZtnaPhase::failed: return QStringLiteral("Couldn't connect");
    }
    return {};
}
