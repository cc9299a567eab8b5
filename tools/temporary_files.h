// Files the program must not leave behind: the named temporary files of
// outputs not yet complete are listed here and removed on every way out, a
// signal or std::terminate included; spools have no name at all.
#pragma once

#include <string>

namespace xmlsift_cli {

// Installs the handlers: SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGQUIT remove
// the listed files, clear the progress line if one is shown, and end the
// program as the signal would have; SIGXFSZ is ignored, so that a write past
// the file-size limit fails like any other; std::terminate removes the files
// before it aborts.
void InstallCleanup();

// The list. Register returns a slot to pass to Unregister; -1 when the list
// is full (the file is then removed only on the ordinary paths).
int RegisterTemporary(const std::string &path);
void UnregisterTemporary(int slot);
void RemoveTemporaries();

// mkostemp on nameTemplate and RegisterTemporary of the name it makes, with
// the handlers' signals held back in between, so that no signal can leave
// the file behind unlisted. The descriptor (-1 and errno on failure); *slot
// as RegisterTemporary gives it.
int MakeRegisteredTemporary(char *nameTemplate, int *slot);

// Whether the progress line is on the terminal now (read by the handlers).
void SetProgressShown(bool shown, bool plainTerminal);

// A file in the temporary folder with no name, gone when closed; -1 and errno
// on failure.
int AnonymousTemporaryFile();

// The temporary folder: TMPDIR, else /tmp.
std::string TemporaryFolder();

}  // namespace xmlsift_cli
