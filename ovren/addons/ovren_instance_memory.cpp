#include "ovren/addons/ovren_instance_memory.h"

#include "ovren/instance/ovren_instance.h"
#include "ovren/messaging/ovren_arguments.h"

namespace ovren::r0master {

namespace {

constexpr const char* cls = "OvrenInstanceMemory";
constexpr const char* instArg = "instId:{type:'NumberU64', descr:'Target instance id.'}";
constexpr const char* spaceArg = "spaceId:{type:'NumberU64', descr:'Memory space id.'}";
constexpr const char* addressArg = "address:{type:'NumberU64', descr:'Start address.'}";
constexpr const char* accessArgs =
    "byteWidth:{type:'NumberU64', descr:'Access size in bytes, a power of 2.'},"
    " count:{type:'NumberU64', descr:'Number of accesses.'},"
    " attrib:{type:'Map[String]Value', descr:'Access attributes.', optional:true}";

const char* kindName(OvrenValueKind kind) {
    switch (kind) {
    case OvrenValueKind::Boolean: return "Boolean";
    case OvrenValueKind::NumberU64: return "NumberU64";
    case OvrenValueKind::NumberS64: return "NumberS64";
    case OvrenValueKind::NumberDouble: return "NumberDouble";
    case OvrenValueKind::String: return "String";
    case OvrenValueKind::Array: return "Array";
    case OvrenValueKind::Object: return "Object";
    default: return "";
    }
}

[[noreturn]] void refuse(int32_t code, const char* message) { throw OvrenErrorExceptionString(code, message); }

const OvrenMemorySpace& checkSpace(const std::vector<std::unique_ptr<OvrenMemorySpace>>& spaces, uint64_t id) {
    if (id >= spaces.size()) refuse(E_unknown_memory_space_id, "Unknown memory space id.");
    return *spaces[id];
}

void checkRange(const OvrenMemorySpace& space, uint64_t address, const char* message) {
    if (address < space.minAddr || address > space.maxAddr) refuse(E_address_out_of_range, message);
}

void checkAttributes(const OvrenMemorySpace& space, const OvrenAttributeValues& values, const char* nameMessage,
                     const char* valueMessage) {
    for (const auto& [name, value] : values) {
        auto it = space.attrib.find(name);
        if (it == space.attrib.end()) refuse(E_unsupported_attribute_name, nameMessage);
        if (it->second.type != kindName(value.getKind())) refuse(E_unsupported_attribute_value, valueMessage);
    }
}

// The words that byteWidth * count bytes take; checked before anything is allocated.
uint64_t transferWords(uint64_t byteWidth, uint64_t count) {
    if (count > OvrenInstanceMemory::maxTransferBytes / byteWidth)
        refuse(E_data_size_error, "byteWidth * count exceeds the largest transfer (16 MiB)");
    return (byteWidth * count + 7) / 8;
}

struct AccessArgs {
    const OvrenMemorySpace* space;
    uint64_t address;
    uint64_t byteWidth;
    uint64_t count;
    OvrenAttributeValues attrib;
};

struct AccessTexts {
    const char* range;
    const char* power;
    const char* count;
};

// Reads and checks the arguments one by one, so a failing check leaves later ones unread.
AccessArgs readAccess(const OvrenArguments& args, const std::vector<std::unique_ptr<OvrenMemorySpace>>& spaces,
                      const AccessTexts& texts) {
    AccessArgs a;
    a.space = &checkSpace(spaces, args.u64("spaceId"));
    a.address = args.u64("address");
    checkRange(*a.space, a.address, texts.range);
    a.byteWidth = args.u64("byteWidth");
    if (a.byteWidth == 0 || (a.byteWidth & (a.byteWidth - 1)) != 0) refuse(E_data_size_error, texts.power);
    if (a.address % a.byteWidth != 0) refuse(E_unaligned_access, "address must be naturally aligned");
    a.count = args.u64("count");
    if (a.count == 0) refuse(E_data_size_error, texts.count);
    a.attrib = args.optionalValueMap("attrib");
    checkAttributes(*a.space, a.attrib, "Unsupported attribute name.", "Unsupported attribute value.");
    return a;
}

} // namespace

void OvrenMemorySpace::writeTo(U64JsonWriter& writer) const {
    U64JsonObjectHandle o = writer.openObject();
    o.add("spaceId").writeU64(spaceId);
    o.add("name").writeString(name);
    if (!description.empty()) o.add("description").writeString(description);
    if (minAddr != 0) o.add("minAddr").writeU64(minAddr);
    if (maxAddr != ~uint64_t(0)) o.add("maxAddr").writeU64(maxAddr);
    if (canonicalMsn != ~uint64_t(0)) o.add("canonicalMsn").writeU64(canonicalMsn);
    if (!endianness.empty()) o.add("endianness").writeString(endianness);
    if (!attrib.empty()) {
        U64JsonObjectHandle map = o.add("attrib").openObject();
        for (const auto& [attrName, a] : attrib) {
            U64JsonObjectHandle d = map.add(attrName).openObject();
            d.add("type").writeString(a.type);
            if (!a.descr.empty()) d.add("descr").writeString(a.descr);
            if (!a.enums.empty()) {
                U64JsonArrayHandle enums = d.add("enums").openArray();
                for (const OvrenValue& v : a.enums) {
                    U64JsonWriter e = enums.add();
                    v.writeTo(e);
                }
            }
            if (a.optional) d.add("optional").writeBool(true);
            if (a.hasDefault) {
                U64JsonWriter v = d.add("defval");
                a.defval.writeTo(v);
            }
        }
    }
    if (!attribDefaults.empty()) ovrenWriteValueObject(o.add("attribDefaults"), attribDefaults);
}

OvrenInstanceMemory::OvrenInstanceMemory(OvrenInstance* inst) {
    defaultRead = [](const OvrenMemorySpace&, uint64_t, uint64_t, uint64_t, const OvrenAttributeValues&,
                     OvrenMemoryReadResult&) { return int32_t(E_not_implemented); };
    defaultWrite = [](const OvrenMemorySpace&, uint64_t, uint64_t, uint64_t, const OvrenAttributeValues&,
                      const std::vector<uint64_t>&, OvrenMemoryWriteResult&) { return int32_t(E_not_implemented); };
    defaultSideband = [](const OvrenMemorySpace&, uint64_t, const OvrenAttributeValues&,
                         const std::vector<std::string>&, OvrenAttributeValues&) { return int32_t(E_not_implemented); };
    defaultTranslate = [](uint64_t, uint64_t, uint64_t, std::vector<uint64_t>&) { return int32_t(E_not_implemented); };
    if (inst) attachTo(*inst);
}

void OvrenInstanceMemory::attachTo(OvrenInstance& inst) {
    instance = &inst;
    logger = OvrenLogger(inst.getRegisteredInstName());
    const std::string i = instArg, s = spaceArg, a = addressArg, acc = accessArgs;
    const std::string readText = "{descr:'Reads memory.', args:{" + i + ", " + s + ", " + a + ", " + acc +
                                 "}, errors:['E_unknown_memory_space_id','E_address_out_of_range','E_data_size_error',"
                                 "'E_unaligned_access','E_unsupported_attribute_name','E_unsupported_attribute_value'],"
                                 " retval:{type:'MemoryReadResult'}}";
    const std::string writeText = "{descr:'Writes memory.', args:{" + i + ", " + s + ", " + a + ", " + acc +
                                  ", data:{type:'NumberU64[]', descr:'The bytes, little endian, 8 per word.'}},"
                                  " errors:['E_unknown_memory_space_id','E_address_out_of_range','E_data_size_error',"
                                  "'E_unaligned_access','E_unsupported_attribute_name','E_unsupported_attribute_value'],"
                                  " retval:{type:'MemoryWriteResult'}}";
    const std::string spacesText = "{descr:'Lists the memory spaces.', args:{" + i +
                                   "}, errors:['E_unknown_instance_id'], retval:{type:'MemorySpaceInfo[]'}}";
    const std::string translateText =
        "{descr:'Translates an address into another memory space.', args:{" + i + ", " + s +
        ", outSpaceId:{type:'NumberU64', descr:'Memory space to translate into.'}, " + a +
        "}, errors:['E_unknown_memory_space_id','E_address_out_of_range','E_unsupported_translation'],"
        " retval:{type:'Object', descr:'address: the translated addresses.'}}";
    const std::string usefulText = "{descr:'Lists the address translations.', args:{" + i +
                                   "}, errors:['E_unknown_instance_id'], retval:{type:'MemoryAddressTranslation[]'}}";
    const std::string sidebandText =
        "{descr:'Sideband information of an address.', args:{" + i + ", " + s + ", " + a +
        ", attrib:{type:'Map[String]Value', descr:'Access attributes.', optional:true},"
        " request:{type:'String[]', descr:'Requested names.', optional:true}},"
        " errors:['E_unknown_memory_space_id','E_address_out_of_range','E_unsupported_attribute_name'],"
        " retval:{type:'Object'}}";
    inst.registerFunction(this, "memory_getMemorySpaces", &OvrenInstanceMemory::memory_getMemorySpaces,
                          spacesText.c_str(), cls);
    inst.registerFunction(this, "memory_read", &OvrenInstanceMemory::memory_read, readText.c_str(), cls);
    inst.registerFunction(this, "memory_write", &OvrenInstanceMemory::memory_write, writeText.c_str(), cls);
    inst.registerFunction(this, "memory_translateAddress", &OvrenInstanceMemory::memory_translateAddress,
                          translateText.c_str(), cls);
    inst.registerFunction(this, "memory_getUsefulAddressTranslations",
                          &OvrenInstanceMemory::memory_getUsefulAddressTranslations, usefulText.c_str(), cls);
    inst.registerFunction(this, "memory_getSidebandInfo", &OvrenInstanceMemory::memory_getSidebandInfo,
                          sidebandText.c_str(), cls);
    inst.getProperties()["memory.canonicalMsnScheme"] = OvrenValue("com.tolvbrisa.canonicalMsn.v1");
}

OvrenMemorySpace& OvrenInstanceMemory::addMemorySpace(const std::string& name) {
    auto space = std::make_unique<OvrenMemorySpace>();
    space->spaceId = spaces.size();
    space->name = name;
    space->read = defaultRead;
    space->write = defaultWrite;
    space->sideband = defaultSideband;
    spaces.push_back(std::move(space));
    return *spaces.back();
}

OvrenAddressTranslation& OvrenInstanceMemory::addAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                                    const std::string& description,
                                                                    OvrenAddressTranslation::Translate translate) {
    translations.push_back({inSpaceId, outSpaceId, description, translate ? std::move(translate) : defaultTranslate});
    return translations.back();
}

void OvrenInstanceMemory::memory_getMemorySpaces(OvrenReceivedRequest& request) {
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonArrayHandle list = writer.openArray();
        for (const auto& space : spaces) {
            U64JsonWriter w = list.add();
            space->writeTo(w);
        }
    }
    request.sendResult();
}

void OvrenInstanceMemory::memory_read(OvrenReceivedRequest& request) {
    const AccessArgs a = readAccess(OvrenArguments(request), spaces,
                                    {"address must be within [minAddr...maxAddr]", "byteWidth must be power of 2",
                                     "Count must be non-zero"});
    transferWords(a.byteWidth, a.count);
    OvrenMemoryReadResult result;
    if (const int32_t code = a.space->read(*a.space, a.address, a.byteWidth, a.count, a.attrib, result))
        refuse(code, "Failed to read memory");
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonObjectHandle o = writer.openObject();
        ovrenWriteU64Array(o.add("data"), result.data);
        if (!result.error.empty()) ovrenWriteU64Array(o.add("error"), result.error);
    }
    request.sendResult();
}

void OvrenInstanceMemory::memory_write(OvrenReceivedRequest& request) {
    const OvrenArguments args(request);
    const AccessArgs a = readAccess(args, spaces,
                                    {"address should be within [minAddr...maxAddr]", "byteWidth should be power of 2",
                                     "Count should be non-zero"});
    const uint64_t words = transferWords(a.byteWidth, a.count);
    const std::vector<uint64_t> data = args.u64Array("data");
    if (data.size() < words) refuse(E_data_size_error, "Not enough data for byteWidth * count bytes.");
    OvrenMemoryWriteResult result;
    const int32_t code = a.space->write(*a.space, a.address, a.byteWidth, a.count, a.attrib, data, result);
    instance->notifyStateChanged();
    if (code) refuse(code, "Failed to write memory");
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonObjectHandle o = writer.openObject();
        if (!result.error.empty()) ovrenWriteU64Array(o.add("error"), result.error);
    }
    request.sendResult();
}

void OvrenInstanceMemory::memory_translateAddress(OvrenReceivedRequest& request) {
    const OvrenArguments args(request);
    const OvrenMemorySpace& space = checkSpace(spaces, args.u64("spaceId"));
    const uint64_t outSpaceId = args.u64("outSpaceId");
    checkSpace(spaces, outSpaceId);
    const uint64_t address = args.u64("address");
    checkRange(space, address, "address should be within [minAddr...maxAddr]");
    const OvrenAddressTranslation* found = nullptr;
    for (const OvrenAddressTranslation& t : translations)
        if (t.inSpaceId == space.spaceId && t.outSpaceId == outSpaceId) {
            found = &t;
            break;
        }
    if (!found) refuse(E_unsupported_translation, "Unsupported translation.");
    std::vector<uint64_t> out;
    if (const int32_t code = found->translate(space.spaceId, address, outSpaceId, out))
        refuse(code, "Failed to translate address");
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonObjectHandle o = writer.openObject();
        ovrenWriteU64Array(o.add("address"), out);
    }
    request.sendResult();
}

void OvrenInstanceMemory::memory_getUsefulAddressTranslations(OvrenReceivedRequest& request) {
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonArrayHandle list = writer.openArray();
        for (const OvrenAddressTranslation& t : translations) {
            U64JsonObjectHandle o = list.add().openObject();
            o.add("inSpaceId").writeU64(t.inSpaceId);
            o.add("outSpaceId").writeU64(t.outSpaceId);
            o.add("description").writeString(t.description);
        }
    }
    request.sendResult();
}

void OvrenInstanceMemory::memory_getSidebandInfo(OvrenReceivedRequest& request) {
    const OvrenArguments args(request);
    const OvrenMemorySpace& space = checkSpace(spaces, args.u64("spaceId"));
    const uint64_t address = args.u64("address");
    checkRange(space, address, "The address is out of range");
    const OvrenAttributeValues attrib = args.optionalValueMap("attrib");
    checkAttributes(space, attrib, "Invalid attribute.", "Invalid attribute.");
    const std::vector<std::string> wanted = args.optionalStringArray("request").value_or(std::vector<std::string>{});
    OvrenAttributeValues out;
    if (const int32_t code = space.sideband(space, address, attrib, wanted, out))
        refuse(code, "Failed to get sideband info.");
    ovrenWriteValueObject(request.beginResult(), out);
    request.sendResult();
}

} // namespace ovren::r0master
