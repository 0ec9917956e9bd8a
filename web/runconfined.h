// Programs an image record hands over to: tar for archives, and a shell
// script run confined to the board. Nothing here goes through a shell.
#pragma once

// Extracts the archive at a board path into a board folder with the
// system's tar (execv, "-C" on the folder). An archive holding an
// absolute member or a ".." component, or a symbolic link whose target is
// either, is refused before anything is extracted. True when tar ran and
// succeeded.
bool RunTarExtract(const char* archive, const char* dir);

// Whether a confined shell is available on this board.
bool RunConfinedAvailable();
// Runs /bin/sh on the script at a board path, confined as the console's
// "sys" is (platform/confine.h: the board root the only writable tree, an
// unprivileged identity, a time limit); its output goes to standard
// output. The script's exit status, or -1 when it could not run.
int RunConfinedScript(const char* script);
