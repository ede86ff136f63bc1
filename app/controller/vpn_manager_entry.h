#pragma once
// Secure access as the sign-in drives it: started after a sign-in, stopped by a refusal, a
// failed attempt or the cleanup. The entry hands both to the secure-access manager; tests
// install recording ones.

class VpnManagerEntry {
public:
    virtual ~VpnManagerEntry() = default;
    virtual void initialize();
    virtual void dispose();
};

// The process's entry: the one above, unless a test installed another (not owned).
VpnManagerEntry& vpnManager();
void setVpnManager(VpnManagerEntry* replacement);
