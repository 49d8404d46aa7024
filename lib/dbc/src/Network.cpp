/*
 * Builds a Network from DBC text and looks up entries in a loaded one. The file loader opens a
 * stream, the stream loader reads it whole into a string, and the string loader prepares that text
 * and lets a DbcParser turn it into the network. A file that cannot be opened ends in a
 * ParseError.
 */
#include "dbc/Network.h"

#include "DbcParser.h"
#include "TextEncoding.h"
#include "dbc/ParseError.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace dbc {

std::unique_ptr<Network> Network::loadFromString(std::string_view text, const std::string& fileName,
                                                 std::vector<std::string>* warnings)
{
    DbcParser parser(prepareDbcText(text), fileName, warnings);
    return parser.parse();
}

std::unique_ptr<Network> Network::loadFromStream(std::istream& in, const std::string& fileName,
                                                 std::vector<std::string>* warnings)
{
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ParseError(fileName, 0, 0, "read error");
    return loadFromString(raw, fileName, warnings);
}

std::unique_ptr<Network> Network::loadFromFile(const std::string& path, std::vector<std::string>* warnings)
{
    // Binary mode keeps line ends and other bytes as they stand in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ParseError(path, 0, 0, "cannot open the file");
    return loadFromStream(in, path, warnings);
}

// The map holds positions, so the result points into messages_; an unknown id gives null.
const Message* Network::findOther(uint32_t id) const
{
    auto it = otherIndex_.find(id);
    return it == otherIndex_.end() ? nullptr : &messages_[it->second];
}

const AttributeDefinition* Network::findAttributeDefinition(std::string_view name) const
{
    for (const AttributeDefinition& d : attributeDefinitions_)
        if (d.name == name)
            return &d;
    return nullptr;
}

} // namespace dbc
