#include "ovren/addons/ovren_instance_resource.h"

#include "ovren/instance/ovren_instance.h"
#include "ovren/messaging/ovren_arguments.h"

namespace ovren::r0master {

namespace {

constexpr const char* cls = "OvrenInstanceResource";
constexpr const char* listDescription =
    "{descr:'Lists the resources of the instance, or of one group.', args:{instId:{type:'NumberU64', descr:'Target "
    "instance id.'}, group:{type:'String', descr:'Name of a resource group.', optional:true}},"
    " errors:['E_unknown_resource_group'], retval:{type:'ResourceInfo[]'}}";
constexpr const char* groupsDescription =
    "{descr:'Lists the resource groups.', args:{instId:{type:'NumberU64', descr:'Target instance id.'}},"
    " errors:[], retval:{type:'ResourceGroupInfo[]'}}";
constexpr const char* readDescription =
    "{descr:'Reads resources: numeric ones into data (64-bit words, least significant first), string ones into "
    "strings, in the order asked.', args:{instId:{type:'NumberU64', descr:'Target instance id.'}, "
    "rscIds:{type:'NumberU64[]', descr:'Resources to read.'}}, errors:['E_unknown_resource_id',"
    "'E_error_reading_write_only_resource','E_error_reading_resource'], retval:{type:'ResourceReadResult'}}";
constexpr const char* writeDescription =
    "{descr:'Writes resources: numeric ones from data, string ones from strings, in the order given.', "
    "args:{instId:{type:'NumberU64', descr:'Target instance id.'}, rscIds:{type:'NumberU64[]', descr:'Resources "
    "to write.'}, data:{type:'NumberU64[]', descr:'Words of the numeric resources.', optional:true}, "
    "strings:{type:'String[]', descr:'Texts of the string resources.', optional:true}},"
    " errors:['E_unknown_resource_id','E_data_size_error','E_error_writing_read_only_resource',"
    "'E_error_writing_resource'], retval:{type:'Null'}}";

} // namespace

void OvrenResource::writeTo(U64JsonWriter& writer) const {
    U64JsonObjectHandle o = writer.openObject();
    o.add("rscId").writeU64(rscId);
    o.add("name").writeString(name);
    if (!description.empty()) o.add("description").writeString(description);
    if (!type.empty()) o.add("type").writeString(type);
    if (!isString()) o.add("bitWidth").writeU64(bitWidth);
    if (!access.empty()) o.add("rwMode").writeString(access);
    if (isParameter) o.add("isParameter").writeBool(true);
    // A signed resource's bounds and default go out as signed numbers, so that min <= max.
    const bool isSigned = type == "numericSigned";
    auto writeNumber = [isSigned](U64JsonWriter w, uint64_t value) {
        if (isSigned) w.writeS64(static_cast<int64_t>(value));
        else w.writeU64(value);
    };
    if (hasMin) writeNumber(o.add("min"), min);
    if (hasMax) writeNumber(o.add("max"), max);
    if (hasDefault) {
        if (isString()) o.add("defaultString").writeString(defaultString);
        else writeNumber(o.add("defaultValue"), defaultValue);
    }
}

OvrenInstanceResource::OvrenInstanceResource(OvrenInstance* inst) {
    defaultRead = [](const OvrenResource&, std::vector<uint64_t>&, std::string&) { return int32_t(E_not_implemented); };
    defaultWrite = [](const OvrenResource&, const uint64_t*, const std::string&) { return int32_t(E_not_implemented); };
    if (inst) attachTo(*inst);
}

void OvrenInstanceResource::attachTo(OvrenInstance& inst) {
    instance = &inst;
    inst.registerFunction(this, "resource_getList", &OvrenInstanceResource::resource_getList, listDescription, cls);
    inst.registerFunction(this, "resource_getListOfResourceGroups",
                          &OvrenInstanceResource::resource_getListOfResourceGroups, groupsDescription, cls);
    inst.registerFunction(this, "resource_read", &OvrenInstanceResource::resource_read, readDescription, cls);
    inst.registerFunction(this, "resource_write", &OvrenInstanceResource::resource_write, writeDescription, cls);
    inst.getProperties()["register.canonicalRnScheme"] = OvrenValue("com.tolvbrisa.canonicalRn.v1");
}

void OvrenInstanceResource::setDefaultOperations(OvrenResource::Read read, OvrenResource::Write write) {
    defaultRead = std::move(read);
    defaultWrite = std::move(write);
}

void OvrenInstanceResource::beginResourceGroup(const std::string& name, const std::string& description,
                                               uint64_t first, uint64_t second) {
    groups.push_back(OvrenResourceGroup{name, description, first, second, {}});
}

OvrenResource& OvrenInstanceResource::addResource(const std::string& name, const std::string& description,
                                                  const std::string& type, uint64_t bitWidth) {
    if (groups.empty())
        throw OvrenInternalError("Please call OvrenInstanceResource::beginResourceGroup() beafore calling addResource(). "
                                 "All resources must be in (at least one) resource group.");
    auto resource = std::make_unique<OvrenResource>();
    resource->rscId = resources.size();
    resource->name = name;
    resource->description = description;
    resource->type = type;
    resource->bitWidth = bitWidth;
    resource->read = defaultRead;
    resource->write = defaultWrite;
    groups.back().rscIds.push_back(resource->rscId);
    resources.push_back(std::move(resource));
    return *resources.back();
}

const OvrenResource* OvrenInstanceResource::findResource(uint64_t rscId) const {
    return rscId < resources.size() ? resources[rscId].get() : nullptr;
}

std::vector<const OvrenResource*> OvrenInstanceResource::resourcesOf(const std::vector<uint64_t>& rscIds) const {
    std::vector<const OvrenResource*> out;
    for (uint64_t id : rscIds) {
        const OvrenResource* r = findResource(id);
        if (!r) throw OvrenErrorExceptionString(E_unknown_resource_id, "Unknown resource id.");
        out.push_back(r);
    }
    return out;
}

void OvrenInstanceResource::resource_getList(OvrenReceivedRequest& request) {
    const std::optional<std::string> groupName = OvrenArguments(request).optionalString("group");
    const OvrenResourceGroup* group = nullptr;
    if (groupName) {
        for (const OvrenResourceGroup& g : groups)
            if (g.name == *groupName) group = &g;
        if (!group) throw OvrenErrorExceptionString(E_unknown_resource_group, "Unknown resource group.");
    }
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonArrayHandle list = writer.openArray();
        auto add = [&](const OvrenResource& r) {
            U64JsonWriter w = list.add();
            r.writeTo(w);
        };
        if (group)
            for (uint64_t id : group->rscIds) add(*resources[id]);
        else
            for (const auto& r : resources) add(*r);
    }
    request.sendResult();
}

void OvrenInstanceResource::resource_getListOfResourceGroups(OvrenReceivedRequest& request) {
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonArrayHandle list = writer.openArray();
        for (const OvrenResourceGroup& g : groups) {
            U64JsonObjectHandle o = list.add().openObject();
            o.add("name").writeString(g.name);
            if (!g.description.empty()) o.add("description").writeString(g.description);
            ovrenWriteU64Array(o.add("rscIds"), g.rscIds);
        }
    }
    request.sendResult();
}

void OvrenInstanceResource::resource_read(OvrenReceivedRequest& request) {
    const std::vector<const OvrenResource*> list = resourcesOf(OvrenArguments(request).u64Array("rscIds"));
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    for (const OvrenResource* r : list) {
        if (r->access == "w")
            throw OvrenErrorExceptionString(E_error_reading_write_only_resource, "Resource is write-only.");
        std::vector<uint64_t> words;
        std::string text;
        if (r->read(*r, words, text)) throw OvrenErrorExceptionString(E_error_reading_resource, "Failed to read resource.");
        if (r->isString()) {
            strings.push_back(std::move(text));
        } else {
            words.resize(r->words());
            data.insert(data.end(), words.begin(), words.end());
        }
    }
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonObjectHandle o = writer.openObject();
        ovrenWriteU64Array(o.add("data"), data);
        if (!strings.empty()) {
            U64JsonArrayHandle s = o.add("strings").openArray();
            for (const std::string& t : strings) s.add().writeString(t);
        }
    }
    request.sendResult();
}

void OvrenInstanceResource::resource_write(OvrenReceivedRequest& request) {
    const OvrenArguments args(request);
    const std::vector<const OvrenResource*> list = resourcesOf(args.u64Array("rscIds"));
    const std::vector<uint64_t> data = args.readOptional("data", [](U64JsonReader& r) { return r.readRawWordArray(); })
                                           .value_or(std::vector<uint64_t>{});
    const std::vector<std::string> strings = args.optionalStringArray("strings").value_or(std::vector<std::string>{});
    uint64_t wordsNeeded = 0, stringsNeeded = 0;
    for (const OvrenResource* r : list) {
        if (r->isString()) ++stringsNeeded;
        else wordsNeeded += r->words();
    }
    if (data.size() < wordsNeeded)
        throw OvrenErrorExceptionString(E_data_size_error, "Not enough data for specified resources.");
    if (strings.size() < stringsNeeded)
        throw OvrenErrorExceptionString(E_data_size_error, "Not enough strings for specified resources.");
    size_t word = 0, string = 0;
    int32_t failed = E_ok;
    for (const OvrenResource* r : list) {
        if (r->access == "r") {
            failed = E_error_writing_read_only_resource;
            break;
        }
        static const std::string none;
        const int32_t code = r->isString() ? r->write(*r, nullptr, strings[string++])
                                           : r->write(*r, data.data() + word, none);
        if (!r->isString()) word += r->words();
        if (code) {
            failed = E_error_writing_resource;
            break;
        }
    }
    instance->notifyStateChanged();
    if (failed == E_error_writing_read_only_resource)
        throw OvrenErrorExceptionString(failed, "Resource is read-only.");
    if (failed) throw OvrenErrorExceptionString(failed, "Failed to write resource.");
    request.sendNullResult();
}

} // namespace ovren::r0master
