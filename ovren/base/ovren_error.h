// Ovren error codes, their names, and the exception classes that carry them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace ovren::r0master {

// Every code with its name; the names are the texts the look-ups return.
#define OVREN_ERROR_CODES(X)                                                   \
    X(E_ok, 0x0)                                                               \
    X(E_no_response_yet, 0x1)                                                  \
    X(E_unknown_instance_id, 0xE100)                                           \
    X(E_unknown_resource_id, 0xE101)                                           \
    X(E_data_size_error, 0xE102)                                               \
    X(E_unknown_memory_space_id, 0xE103)                                       \
    X(E_unknown_event_source, 0xE104)                                          \
    X(E_unknown_event_field, 0xE105)                                           \
    X(E_unknown_event_stream_id, 0xE106)                                       \
    X(E_unknown_disassembly_mode, 0xE107)                                      \
    X(E_unknown_callback_instance_id, 0xE108)                                  \
    X(E_syncEc_mode_not_supported, 0xE109)                                     \
    X(E_counter_mode_not_supported, 0xE10A)                                    \
    X(E_unknown_file_descriptor, 0xE10B)                                       \
    X(E_invalid_context, 0xE10C)                                               \
    X(E_unknown_sync_level, 0xE10D)                                            \
    X(E_invalid_instName, 0xE10E)                                              \
    X(E_instance_already_registered, 0xE10F)                                   \
    X(E_function_not_supported_by_instance, 0xE110)                            \
    X(E_unsupported_argument_name, 0xE111)                                     \
    X(E_unsupported_argument_value, 0xE112)                                    \
    X(E_address_out_of_range, 0xE113)                                          \
    X(E_unknown_resource_group, 0xE114)                                        \
    X(E_unknown_event_source_id, 0xE115)                                       \
    X(E_io_error, 0xE116)                                                      \
    X(E_unknown_image_format, 0xE117)                                          \
    X(E_image_format_error, 0xE118)                                            \
    X(E_error_opening_file, 0xE119)                                            \
    X(E_missing_mandatory_argument, 0xE11A)                                    \
    X(E_not_supported_for_event_source, 0xE11B)                                \
    X(E_not_a_counter, 0xE11C)                                                 \
    X(E_unaligned_access, 0xE11D)                                              \
    X(E_unsupported_attribute_name, 0xE11E)                                    \
    X(E_unsupported_attribute_value, 0xE11F)                                   \
    X(E_unsupported_attribute_combination, 0xE120)                             \
    X(E_unsupported_breakpoint_type, 0xE121)                                   \
    X(E_unsupported_argument_combination, 0xE122)                              \
    X(E_invalid_rwMode, 0xE123)                                                \
    X(E_unknown_breakpoint_id, 0xE124)                                         \
    X(E_unsupported_translation, 0xE125)                                       \
    X(E_unit_not_supported, 0xE126)                                            \
    X(E_writing_init_time_parameter, 0xE128)                                   \
    X(E_not_connected, 0xE129)                                                 \
    X(E_index_out_of_range, 0xE12A)                                            \
    X(E_unknown_table_id, 0xE12B)                                              \
    X(E_argument_type_mismatch, 0xE12C)                                        \
    X(E_not_supported_while_instance_is_blocked, 0xE12D)                       \
    X(E_unsupported_mode, 0xE12E)                                              \
    X(E_unknown_instance_name, 0xE12F)                                         \
    X(E_connection_refused, 0xE130)                                            \
    X(E_timeout, 0xE131)                                                       \
    X(E_unknown_hostname, 0xE132)                                              \
    X(E_socket_error, 0xE133)                                                  \
    X(E_thread_error, 0xE134)                                                  \
    X(E_not_compatible, 0xE135)                                                \
    X(E_already_connected, 0xE136)                                             \
    X(E_error_reading_write_only_resource, 0xE137)                             \
    X(E_error_writing_read_only_resource, 0xE138)                              \
    X(E_error_reading_resource, 0xE139)                                        \
    X(E_error_writing_resource, 0xE13A)                                        \
    X(E_not_implemented, 0xE13B)                                               \
    X(E_operation_interrupted, 0xE13C)                                         \
    X(E_error_setting_breakpoint, 0xE13D)                                      \
    X(E_error_deleting_breakpoint, 0xE13E)                                     \
    X(E_error_creating_event_stream, 0xE13F)                                   \
    X(E_error_enabling_event_stream, 0xE140)                                   \
    X(E_error_disabling_event_stream, 0xE141)                                  \
    X(E_error_memory_abort, 0xE142)                                            \
    X(E_approximation, 0xE143)                                                 \
    X(E_value_not_available, 0xE144)                                           \
    X(E_no_marshalling_for_current_thread, 0xE145)                             \
    X(E_server_already_running, 0xE146)                                        \
    X(E_server_not_running, 0xE147)                                            \
    X(E_error_loading_dso, 0xE148)                                             \
    X(E_invalid_plugin, 0xE149)                                                \
    X(E_plugin_already_loaded, 0xE14A)                                         \
    X(E_error_writing_read_only_cell, 0xE14B)                                  \
    X(E_invalid_breakpoint_condition, 0xE14C)                                  \
    X(E_full_reset_not_supported, 0xE14D)                                      \
    X(E_simulation_running, 0xE14E)                                            \
    X(E_internal_error, 0xEF00)                                                \
    X(E_type_mismatch, 0xEF10)                                                 \
    X(E_unknown_member, 0xEF11)                                                \
    X(E_json_parse_error, 0xEF12)                                              \
    X(E_invalid_numeric_value, 0xEF13)                                         \
    X(E_malformatted_response, -0xB2)                                          \
    X(E_malformatted_request, -0xB1)                                           \
    X(E_u64json_encoding_error, -0xB0)

#define OVREN_ERROR_ENUMERATOR(name, value) name = value,
enum OvrenErrorCode : int32_t { OVREN_ERROR_CODES(OVREN_ERROR_ENUMERATOR) };
#undef OVREN_ERROR_ENUMERATOR

// The name of a known code, else "(unknown error code)".
const char* ovrenErrorCodeName(int32_t code);
// The name of a known code, else "(unknown error code 0x....)" (or "-0x...." when negative).
std::string ovrenErrorCodeNameString(int32_t code);

class OvrenErrorException : public std::exception {
public:
    explicit OvrenErrorException(int32_t errorCode);
    // A copy describes itself afresh: its message or data may be changed before it is thrown.
    OvrenErrorException(const OvrenErrorException& other);
    OvrenErrorException& operator=(const OvrenErrorException&) = delete;
    ~OvrenErrorException() override;

    // Built on the first call; later calls return the same text even if the message changed.
    const char* what() const noexcept override;
    virtual std::string getMessage() const;
    virtual void setMessage(const std::string& message);
    virtual std::string getData() const;
    virtual const char* getClassName() const;

    int32_t getErrorCode() const { return errorCode; }

private:
    int32_t errorCode;
    mutable std::string description;
    mutable bool described = false;
};

class OvrenErrorExceptionCString : public OvrenErrorException {
public:
    // `message` is not owned: it must outlive the exception (a literal).
    OvrenErrorExceptionCString(int32_t errorCode, const char* message);
    OvrenErrorExceptionCString(const OvrenErrorExceptionCString&) = default;

    std::string getMessage() const override;
    const char* getClassName() const override;

private:
    const char* message;
};

class OvrenErrorExceptionString : public OvrenErrorException {
public:
    OvrenErrorExceptionString(int32_t errorCode, std::string message, std::string data = {});
    OvrenErrorExceptionString(const OvrenErrorExceptionString&) = default;

    std::string getMessage() const override;
    void setMessage(const std::string& message) override;
    std::string getData() const override;
    void setData(const std::string& data) { this->data = data; }
    const char* getClassName() const override;

private:
    std::string message;
    std::string data;
};

// The library's own exceptions: each carries one fixed code.
#define OVREN_FIXED_CODE_EXCEPTION(Class, code, defaultMessage)                         \
    class Class : public OvrenErrorExceptionString {                                     \
    public:                                                                              \
        explicit Class(std::string message = defaultMessage, std::string data = {})      \
            : OvrenErrorExceptionString(code, std::move(message), std::move(data)) {}    \
        Class(const Class&) = default;                                                   \
        const char* getClassName() const override { return #Class; }                     \
    };

OVREN_FIXED_CODE_EXCEPTION(OvrenErrorU64JsonEncodingError, E_u64json_encoding_error, "")
OVREN_FIXED_CODE_EXCEPTION(OvrenErrorTypeMismatch, E_type_mismatch, "")
OVREN_FIXED_CODE_EXCEPTION(OvrenErrorUnknownMember, E_unknown_member, "Unknown object member.")
OVREN_FIXED_CODE_EXCEPTION(OvrenInternalError, E_internal_error, "")
OVREN_FIXED_CODE_EXCEPTION(OvrenErrorJsonParseError, E_json_parse_error, "")

#undef OVREN_FIXED_CODE_EXCEPTION

// The data that names the object member an error was met in: {name:"instId"}.
std::string ovrenMemberNameAnnotation(std::string_view memberName);

// Runs `call` (returning a code) where no exception may pass, as at a C
// boundary: an Ovren exception gives its code, any other E_internal_error.
template <class Call>
int32_t ovrenCodeOf(Call&& call) noexcept {
    try {
        return call();
    } catch (const OvrenErrorException& e) {
        return e.getErrorCode();
    } catch (...) {
        return E_internal_error;
    }
}

} // namespace ovren::r0master
