#pragma once
// Accessibility factories are asked about every object in the process, the web engine's
// included. Those are built without run-time type information, so a dynamic_cast on one, or
// any call the sanitizer's type check follows, reads a type record that does not exist and
// crashes. A factory looks into an object only when its class carries that record.

class QObject;

bool itsmInspectable(const QObject* object);
