#include "BoundedJson.h"

#include <istream>
#include <iterator>

namespace BoundedJson {

TooDeep::TooDeep()
    : std::runtime_error("the document is nested more than " + std::to_string(kMaxDepth) + " levels deep")
{
}

namespace {

using json = nlohmann::json;

// A first pass that only counts open arrays and objects, builds nothing and stops at the first level too deep.
// The library's filtering parse would do it in one pass, but it searches the enclosing array or object for
// discarded values each time a value ends, so a document of many small objects took time quadratic in their
// number (tens of seconds for a workspace of 600 KB). Two linear passes are far cheaper.
class DepthScan : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // The second pass reports the same error with the library's own exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open()
    {
        if (depth >= kMaxDepth)
            throw TooDeep();
        ++depth;
        return true;
    }
    bool close()
    {
        --depth;
        return true;
    }
    int depth = 0;
};

} // namespace

nlohmann::json parse(std::istream& in)
{
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse(text);
}

nlohmann::json parse(const std::string& text)
{
    DepthScan scan;
    json::sax_parse(text, &scan);
    // The library's parser keeps its levels on the heap; past the scan, nothing built is deeper than kMaxDepth,
    // so copying and destroying the result recurse at most that often.
    return json::parse(text);
}

} // namespace BoundedJson
