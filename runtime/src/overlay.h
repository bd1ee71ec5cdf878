// The program's own drawing over and around the game's frame.
#pragma once

bool rt_overlay_ready();
