#pragma once
// Lists the client's muted paths once after set-up: each path on the general log, and with the
// verbose switch also its mute type and muted event types.

// False when the service cannot list the muted paths.
bool log_muted_paths_events();
