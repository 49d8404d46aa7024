#pragma once
// Opening a file the user named, for reading, without letting a wrong kind of file hold the caller: a FIFO
// opened for reading waits in open() until a writer comes (for ever, and no stop request reaches a thread
// waiting there), and a device such as /dev/zero never ends. Readers of user-chosen files (HEX images,
// recordings, videos) open through here and read only regular files; writers of a user-chosen file name create
// it through here too, as a FIFO opened for writing waits for a reader in the same way.
#include <string>

// The descriptor of `path` opened read-only and close-on-exec, or -1. The open does not block whatever the
// file is; the descriptor it returns reads as usual (blocking). -1 with `why` "not a regular file" for a FIFO,
// a device, a socket or a folder; -1 with `why` "" when the file could not be opened at all, errno then
// saying why. The caller closes the descriptor.
int openRegularFile(const std::string& path, std::string* why = nullptr);

// The same for a file the user named to be written: `path` opened write-only and close-on-exec, made (mode 0666
// less the umask) when it does not exist, and emptied only once it is known to be a regular file, so a device
// is never truncated. A FIFO without a reader is refused at once instead of waiting for one, as is any FIFO,
// device, socket or folder: -1 with `why` "not a regular file"; -1 with `why` "" and errno when the file could
// not be opened or made. The caller closes the descriptor.
int createRegularFile(const std::string& path, std::string* why = nullptr);

// Whether `path` is a regular file that opens for reading, for readers that must hand a library the path
// itself; else false with `why` saying so ("not a regular file", or the system's reason).
bool isReadableRegularFile(const std::string& path, std::string& why);
