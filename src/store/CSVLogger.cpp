#include "CSVLogger.h"

// Placeholder behaviour: the store can build, enable and query the recorder; writing rows comes
// with the recorder itself.
CSVLogger::CSVLogger(DataStore* s) : store(s) {}
CSVLogger::~CSVLogger() { stop(); }
void CSVLogger::spawnLogger() {}
void CSVLogger::stop() {}
void CSVLogger::enable() { enabled = true; }
void CSVLogger::disable() { enabled = false; }
bool CSVLogger::isEnabled() const { return enabled; }
void CSVLogger::loadDBCSignals() {}
void CSVLogger::setDBCsLoaded(bool loaded) { dbcsLoaded = loaded; }
void CSVLogger::logPoints(float) {}
std::string CSVLogger::getFileName() const { return {}; }
int64_t CSVLogger::getLoggedSize() const { return 0; }
bool CSVLogger::isCSVOpen() const { return false; }
void CSVLogger::closeAndSaveCurrentFile() {}
void CSVLogger::closeAndDeleteCurrentFile() {}
