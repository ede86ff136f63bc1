#pragma once
// The shell's controls kit: the views the shell screens and the support page share.

#include "app/shell/ui/components/copy_icon_button.h"
#include "app/shell/ui/components/count_badge.h"
#include "app/shell/ui/components/empty_state.h"
#include "app/shell/ui/components/marks.h"
#include "app/shell/ui/components/section_label.h"
#include "app/shell/ui/components/selector_bar.h"
#include "app/shell/ui/components/settings_group.h"
#include "app/shell/ui/components/shell_chip.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/surface_button.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/shell/ui/shell_theme.h"
