#pragma once

// DBC files: parsing into a network of messages and signals, and decoding of frames.
#include "dbc/Attribute.h"
#include "dbc/Message.h"
#include "dbc/Network.h"
#include "dbc/ParseError.h"
#include "dbc/Signal.h"
#include "dbc/ValueDescription.h"
