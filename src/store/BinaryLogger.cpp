#include "BinaryLogger.h"

void BinaryLogger::logData() {}
