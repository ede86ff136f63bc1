#pragma once
// The protection policy's duties towards the shell, taken on by the app's start-up until the
// surfaces plug-in takes them over: the policy summary, its fingerprint and the tip switch read
// from the policy holder, a rebuild on every change of the holder, and the feature pages under
// "protection/<feature>" of the shell's routes.

class AppJsonPolicy;
class ShellApp;
class ShellSurfacesPlugin;

// The shell, the holder and the plug-in (the plug-in reading that holder) live for the life of
// the process: the holder keeps its listener and the routes keep the plug-in.
void joinProtectionPolicy(ShellApp& shell, AppJsonPolicy& policy, const ShellSurfacesPlugin& plugin);
