#pragma once
// Whether the right Alt key is held. Qt reports Alt without its side, so the host's port reads
// the native key codes of the key events the application receives (X11: Alt_R and
// ISO_Level3_Shift, the key that types extra characters on many layouts). Tests install a fake.

class KeyboardState {
public:
    virtual ~KeyboardState() = default;
    virtual bool rightAltDown() const = 0;

    // The installed port, else the host's (its application event filter is installed on first use).
    static KeyboardState& current();
    // Installs `state` (not owned); nullptr returns to the host's port.
    static void install(KeyboardState* state);
};

// The host's port: follows presses and releases of the right Alt key's native codes.
class NativeKeyboardState : public KeyboardState {
public:
    NativeKeyboardState();
    ~NativeKeyboardState() override;
    bool rightAltDown() const override { return down_; }

    // X11 key symbols of the right Alt key.
    static constexpr unsigned kAltR = 0xffea;
    static constexpr unsigned kIsoLevel3Shift = 0xfe03;
    // One key event's native key symbol and whether it was a press (public for tests).
    void _onKey(unsigned nativeVirtualKey, bool press);

private:
    class Filter;
    Filter* filter_ = nullptr;
    bool down_ = false;
};

class FakeKeyboardState : public KeyboardState {
public:
    bool rightAltDown() const override { return down; }
    bool down = false;
};
