/*
 * Gives runner tests their surroundings without a real simulation: an argument vector, a factory
 * of generated parameters and a working directory with small files. The factory records what it is
 * asked, so a test can check the calls afterwards. The directory object switches the whole
 * process's current path while it lives, so relative names resolve inside it until the destructor
 * restores the old path.
 */
#include "runner_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace frontend_test {

bool TestRunner::parse(std::vector<std::string> words) {
    words_ = std::move(words);
    words_.insert(words_.begin(), "Tolv_Brisa_Orvel_Q5");
    argv_.clear();
    // The pointers refer to the strings in words_, so they are taken after the last insertion,
    // which could move the strings.
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    return parseArguments(static_cast<int>(words_.size()), argv_.data());
}

FakeFactory::FakeFactory(uint32_t count, int64_t minValue, int64_t maxValue) {
    for (uint32_t i = 0; i < count; ++i) {
        veyapi::DexamParameterInfo_t p{};
        p.id = 0x20000000u + i;
        veyapi::copyDexamText(p.name, "p" + std::to_string(i));
        p.dataType = veyapi::DEXAM_PARAM_INT;
        p.minValue = minValue;
        p.maxValue = maxValue;
        p.defaultValue = i;
        infos.push_back(p);
    }
}

veyapi::DexamReturn_t FakeFactory::GetParameterInfos(uint32_t start, uint32_t desired,
                                                     veyapi::DexamParameterInfo_t* out, uint32_t* actual) {
    calls.push_back(start);
    *actual = 0;
    if (status != veyapi::DEXAM_STATUS_OK) return status;
    // With 5 parameters, start 3 and desired 10 give min(10, 2) = 2 entries.
    const std::size_t n = start < infos.size() ? std::min<std::size_t>(desired, infos.size() - start) : 0;
    std::copy_n(infos.begin() + start, n, out);
    *actual = static_cast<uint32_t>(n);
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamSimulation* FakeFactory::Instantiate(const veyapi::DexamParameterValue_t* values,
                                                  veyapi::DexamErrorCallback*, veyapi::DexamSimulationCallback*,
                                                  const uint8_t*) {
    instantiatedWith.clear();
    // A null list counts as empty; otherwise the end marker's ID stops the walk and is not
    // recorded.
    for (; values != nullptr && values->parameterID != veyapi::kDexamParameterListEnd; ++values)
        instantiatedWith.push_back(*values);
    return nullptr;
}

ScratchDirectory::ScratchDirectory() {
    char buf[] = "/tmp/frontend_unit_XXXXXX";
    if (::mkdtemp(buf) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    write("app.elf", "elf");
    write("data.bin", "data");
}

ScratchDirectory::~ScratchDirectory() {
    // Taking an error code keeps both calls from throwing filesystem errors out of the destructor.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << content;
}

}  // namespace frontend_test
