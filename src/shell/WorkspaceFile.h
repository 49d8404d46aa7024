#pragma once
// File operations of workspaces and of "./last_cfg.ini": every such file is replaced whole through a temporary
// file, so a failed or interrupted write never leaves a half-written or empty file behind.
#include <string>
#include <vector>

class WorkspaceFile {
public:
    // The folder that holds one folder per workspace.
    static constexpr const char* root = "./workspace";

    // Writes text to path + ".tmp", checks that every byte reached the disk, then renames it over path.
    // On failure the old file stays as it was, the temporary file is removed and *error names the path and
    // the reason; returns false. Never throws.
    static bool writeReplacing(const std::string& path, const std::string& text, std::string* error);
    // Creates the folder when it does not exist (one level). False with *error when it cannot be made or
    // something that is not a folder is in the way.
    static bool ensureFolder(const std::string& path, std::string* error);
    // Names of the folders in dir (symbolic links to folders count), in the order the listing returns them.
    // Files are passed over. False with *error when dir cannot be listed (names read until then are kept).
    static bool listFolders(const std::string& dir, std::vector<std::string>* names, std::string* error);
    // The text up to the first "\n" (nothing trimmed) or to the end; false when the file cannot be opened.
    static bool readFirstLine(const std::string& path, std::string* line);
    // A name that can be used as one folder below "./workspace": not empty, not "." or "..", no "/" and no
    // NUL. Anything else would write outside the folder or where no load finds it.
    static bool isUsableName(const std::string& name);
    // Whether a workspace of that name is stored: a usable name whose folder (or a link to one) is in root.
    static bool isStored(const std::string& name);
};
