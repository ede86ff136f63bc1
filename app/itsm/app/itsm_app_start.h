#pragma once
// The app's ITSM start: the backend settings, the main-window port from the shell coordinator's
// callbacks, the kept-app.json hook, and the main-window card fallback when there is no native
// card window. Called once, after the first frame.

#include <QFuture>
#include <QRect>
#include <QString>

#include <functional>

#include "app/itsm/itsm_runtime.h"

// Finishes when the start has (ITSM may not have started: the runtime says why in the log).
QFuture<void> startItsm(std::function<QFuture<QRect>()> mainBounds, std::function<QString()> mainTitle,
                        std::function<bool()> isMainVisible, std::function<void()> openInboxFrom,
                        std::function<QFuture<void>()> showMain, ItsmRuntime::Parts parts = {});

class MainWindowCardFallback;

// The tray's "show the waiting message": the card window's controller when there is one, else the
// main-window fallback when ITSM runs and a message is current, else nothing.
QFuture<void> itsmShowMessage();

// Runs `check` once; its answer.
QFuture<bool> itsmMainWindowVisible(const std::function<bool()>& check);

// The app's one main-window fallback (null with a card window, or before ITSM started).
MainWindowCardFallback* itsmMainWindowFallback();

// The kept-app.json hook: the protection policy keeper takes the store's folder and writes its
// kept copy through the folder's whole-or-nothing writer.
QFuture<void> attachKeptAppJson(ItsmStore& store);
