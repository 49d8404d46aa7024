#pragma once
// The headless shell for the car pages: a real controller over the sample ./dbc plus tests/gui/dbc (the names that
// older firmware and recordings use), and live values set by signal name. set() encodes the values into the
// frames of their messages (the other signals of a message keep the values set before, else 0) and feeds each
// touched message as one live record, 1 ms after the last, so the pages read them at the live cursor.
#include "PanelHarness.h"

#include "OfflineController.h"

#include <dbc/Dbc.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CarPages : public PanelHarness {
protected:
    // A page that keeps its pictures in statics forgets them before and after each test, so no test draws a
    // texture of another test's context.
    virtual void forgetPictures() {}
    void SetUp() override
    {
        forgetPictures();
        PanelHarness::SetUp();
    }
    void TearDown() override
    {
        PanelHarness::TearDown();
        forgetPictures();
    }
    KelmController* makeController() override
    {
        namespace fs = std::filesystem;
        const fs::path dbc = work.dir / "dbc";
        fs::create_directories(dbc);
        for (const fs::path& folder : {fs::path(KELM_SOURCE_DIR) / "dbc", fs::path(KELM_SOURCE_DIR) / "tests/gui/dbc"})
            for (const auto& entry : fs::directory_iterator(folder)) {
                fs::create_symlink(entry.path(), dbc / entry.path().filename());
                loadNetwork(entry.path());
            }
        KelmController::Options options = offlineControllerOptions(dbc.string());
        options.connections.recordFolder = (work.dir / "data").string();
        auto* c = new KelmController(options);
        c->disableCSVLogger();
        return c;
    }

    // Sets live values by signal name; a name no DBC file describes fails the test.
    void set(const std::vector<std::pair<std::string, double>>& values)
    {
        std::set<Frame*> touched;
        for (const auto& [name, value] : values) {
            const auto it = signals.find(name);
            ASSERT_NE(it, signals.end()) << name << " is in no DBC file of the test";
            encode(*it->second.signal, value, it->second.frame->bytes);
            touched.insert(it->second.frame);
        }
        ++ms;
        for (Frame* f : touched)
            feed(f->bus, f->id, ms, f->bytes);
    }

    // The text colour of the current style, as the pages use it.
    static ImVec4 textColour() { return ImGui::GetStyleColorVec4(ImGuiCol_Text); }


private:
    struct Frame {
        uint8_t bus;
        uint16_t id;
        std::vector<uint8_t> bytes;
    };
    struct Place {
        const dbc::Signal* signal;
        Frame* frame;
    };

    void loadNetwork(const std::filesystem::path& file)
    {
        std::smatch bus;
        const std::string name = file.filename().string();
        if (!std::regex_search(name, bus, std::regex("CAN(\\d+)", std::regex::icase)))
            return;
        networks.push_back(dbc::Network::loadFromFile(file.string()));
        for (const dbc::Message& m : networks.back()->messages()) {
            frames.push_back(
                std::make_unique<Frame>(Frame{static_cast<uint8_t>(std::stoi(bus[1])), static_cast<uint16_t>(m.canId()),
                                              std::vector<uint8_t>(m.messageSize(), 0)}));
            for (const dbc::Signal& s : m.signals())
                signals[s.name()] = {&s, frames.back().get()};
        }
    }

    // Little-endian (Intel) signals only, which is all the page DBC files hold.
    static void encode(const dbc::Signal& s, double value, std::vector<uint8_t>& bytes)
    {
        uint64_t raw = 0;
        if (s.valueType() == dbc::ValueType::Float) {
            const float f = static_cast<float>(value); // NaN and infinities too
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            raw = bits;
        } else {
            raw = s.physToRaw(value);
        }
        for (uint32_t i = 0; i < s.bitSize(); ++i) {
            const uint32_t bit = s.startBit() + i;
            uint8_t& byte = bytes[bit / 8];
            byte = static_cast<uint8_t>((byte & ~(1u << (bit % 8))) | (((raw >> i) & 1u) << (bit % 8)));
        }
    }

    std::vector<std::unique_ptr<dbc::Network>> networks;
    std::vector<std::unique_ptr<Frame>> frames;
    std::map<std::string, Place> signals;
    uint32_t ms = 0;
};
