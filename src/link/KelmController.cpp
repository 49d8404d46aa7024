/*
 * Builds the data side, lends its pointer to the connection side, and takes the two down in
 * reverse. Saving and loading pass one JSON pointer through both managers, data first. Renaming a
 * recording closes the open CSV before it touches the disk, and sends each failure text to
 * standard error as well as to the caller's string.
 */
#include "KelmController.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

KelmController::KelmController() : KelmController(Options{}) {}

KelmController::KelmController(Options options)
    : dataManager(std::make_unique<DataManager>(options.dbcFolder)),
      connectionManager(std::make_unique<ConnectionManager>(dataManager.get(), options.connections))
{
}

KelmController::~KelmController()
{
    // The connection side first: every link thread has ended before the store it writes into goes.
    connectionManager.reset();
    dataManager.reset();
}

void KelmController::toJson(void* json)
{
    dataManager->toJson(json);
    connectionManager->toJson(json);
}

void KelmController::loadFromJson(void* json)
{
    dataManager->loadFromJson(json);
    connectionManager->loadFromJson(json);
}

bool KelmController::renameCSVFile(std::string from, std::string to, std::string* error)
{
    namespace fs = std::filesystem;
    // An open recording is closed even when `from` names another file or the rename then fails.
    if (dataManager->isCSVOpen())
        dataManager->closeCSV();
    auto fail = [&](const std::string& text) {
        std::fprintf(stderr, "%s", text.c_str());
        if (error)
            *error = text;
        return false;
    };
    std::error_code ec;
    const fs::path source(from), target(to);
    const bool missing = !fs::exists(source, ec);
    if (missing) {
        fail("Error: Source file does not exist.\n");
    } else if (fs::exists(target, ec)) {
        // The same file: nothing to do. Another existing file is kept rather than silently replaced.
        if (fs::equivalent(source, target, ec))
            return true;
        return fail("Error during rename: " + to + " already exists\n");
    }
    // On POSIX a rename replaces an existing target file without asking, hence the check above.
    fs::rename(source, target, ec);
    if (ec)
        return fail("Error during rename: " + ec.message() + "\n");
    return !missing;
}
