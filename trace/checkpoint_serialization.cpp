/*
 * Walks a JSON tree in step with a component's field, object and array calls, and stores the
 * caller's variables in it, loads them from it or compares the two, as the template argument
 * selects. Scalars pass through fieldOf; containers are opened by enter and closed by leave, which
 * move a cursor made of current_, index_ and the saved_ stack. The same cursor yields the path
 * shown in error texts and differences. Calls must nest, and a reader or checker must consume an
 * array in full before closing it. Misuse and unfit documents end in an exception.
 */
#include "trace/checkpoint_serialization.h"

#include "trace/checkpoint_fields.h"

#include <cmath>
#include <sstream>

namespace cp {

using kestel::JSONValue;
using Error = JSONValue::SerializationException;

namespace {

std::string quoted(const char* name) { return std::string("\"") + (name ? name : "") + "\""; }

const char* opName(JSONValue::Type kind, bool entering) {
    if (kind == JSONValue::Array) return entering ? "start_array" : "end_array";
    return entering ? "start_object" : "end_object";
}

// The name under which `member` sits in `object`, for checker paths.
std::string memberName(const JSONValue& object, const JSONValue* member) {
    // Matched by address, because two members may hold equal values. The cursor does not record
    // the name a container was entered under, so path has to look it up here.
    for (auto it = object.objectBegin(); it != object.objectEnd(); ++it)
        if (&it->second == member) return it->first;
    return "<invalid>";
}

template <class T> void printValue(std::ostream& os, const T& v) { os << v; }

// A value as a refusal shows it: a number as written, a text in quotes.
template <class T> std::string shownValue(const T& v) {
    if constexpr (std::is_same_v<T, std::string>)
        return quoted(v.c_str());
    else
        return shown(v);
}

} // namespace

template <int V>
JSONSerialization<V>::JSONSerialization(Callback* callback)
    requires(V == 0)
    : root_(JSONValue::makeObject()), current_(&root_), consistent_(false), callback_(callback) {}

// The checker starts out consistent and can only lose that; for the reader the flag stays false
// and carries no meaning.
template <int V>
JSONSerialization<V>::JSONSerialization(Callback* callback, const JSONValue& document)
    requires(V != 0)
    : root_(document), current_(&root_), consistent_(V == 2), callback_(callback) {}

template <int V>
JSONSerialization<V>::JSONSerialization(Callback* callback, JSONValue&& document)
    requires(V != 0)
    : root_(std::move(document)), current_(&root_), consistent_(V == 2), callback_(callback) {}

template <int V> void JSONSerialization<V>::message(const char* text) {
    if (callback_) callback_->message(text);
}

// Finds the value the next call refers to: the element at index_ in an array, where the name is
// not looked at, or the named member of an object. Success leaves index_ alone: fieldOf advances
// it itself, and enter saves the advanced count.
template <int V> JSONValue& JSONSerialization<V>::take(const char* name) {
    if (current_->type() == JSONValue::Array) {
        if (index_ < current_->arraySize()) return (*current_)[index_];
        // With 2 values saved, asking for a third raises index_ from 2 to 3, so the path ends in
        // [2] and the text gives the count as 3 - 1 = 2.
        ++index_; // the path names the element asked for
        throw Error(fieldLocation(nullptr) + " is missing: the array holds " + std::to_string(index_ - 1) + " values");
    }
    if (!name) throw Error("field(...) current container is an object, so members must be named");
    if (!current_->has(name)) throw Error(fieldLocation(name) + " is missing");
    // The reader and checker only read.
    return const_cast<JSONValue&>(static_cast<const JSONValue*>(current_)->at(name));
}

// Moves one scalar between value and the tree. The reader assigns value only after the conversion
// succeeded, so a refused field leaves the variable as it was; the checker never changes it.
template <int V> template <class T> void JSONSerialization<V>::fieldOf(const char* name, T& value) {
    if constexpr (V == 0) {
        JSONValue v;
        if constexpr (std::is_same_v<T, double>) {
            // inf and NaN have no JSON text; saving one would leave a checkpoint that cannot be restored.
            if (!std::isfinite(value))
                throw Error("field " + quoted(name) + " holds a number that is not finite");
            v = JSONValue(value);
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
            // bool has to be settled here: is_signed_v<bool> is false, so further down it would be
            // stored as an unsigned number.
            v = JSONValue(value);
        } else if constexpr (std::is_signed_v<T>) {
            v = JSONValue(static_cast<long long>(value));
        } else {
            v = JSONValue(static_cast<unsigned long long>(value));
        }
        if (current_->type() == JSONValue::Array) {
            if (name)
                throw Error("field(" + quoted(name) + ", ...) current container is an array, so cannot have named members");
            current_->push_back(std::move(v));
            // Keeps index_ equal to the number of elements, which enter relies on to find the
            // element it appends.
            ++index_;
            return;
        }
        if (!name) throw Error("field(...) current container is an object, so members must be named");
        if (!current_->insert(name, v).second) throw Error("field " + quoted(name) + " already exists");
    } else {
        const bool inArray = current_->type() == JSONValue::Array;
        const JSONValue& saved = take(name);
        // Counted before the conversion, so that a failure names this element: for the first one
        // index_ is now 1 and the path shows [0].
        if (inArray) ++index_;
        T found{};
        try {
            found = saved.template get<T>();
        } catch (const Error& e) {
            // A value of another type, or one too wide for the field: say which field holds it.
            throw Error(fieldLocation(name) + ": " + e.what());
        }
        if constexpr (V == 1) {
            value = found;
        } else {
            if (found == value) return; // a NaN never matches
            // A mismatch is recorded and the walk goes on, so one pass collects the differing
            // fields. A missing field or one of the wrong type still throws.
            consistent_ = false;
            if (!differences_.empty()) differences_ += ", ";
            differences_ += "field " + quoted(path(name).c_str()) + " holds " + shownValue(found) + ", not " +
                            shownValue(value);
            std::ostringstream os;
            os << path(name) << " is inconsistent: Expected ";
            printValue(os, found);
            os << ", found ";
            printValue(os, value);
            message(os.str().c_str());
        }
    }
}

// Virtual functions cannot be templates, so each overload of the interface is spelled out and
// forwards to the one fieldOf.
#define CP_JSON_FIELD(T) \
    template <int V> void JSONSerialization<V>::field(const char* name, T& value) { fieldOf(name, value); }
CP_JSON_FIELD(std::string)
CP_JSON_FIELD(bool)
CP_JSON_FIELD(double)
CP_JSON_FIELD(int64_t)
CP_JSON_FIELD(int32_t)
CP_JSON_FIELD(int16_t)
CP_JSON_FIELD(int8_t)
CP_JSON_FIELD(uint64_t)
CP_JSON_FIELD(uint32_t)
CP_JSON_FIELD(uint16_t)
CP_JSON_FIELD(uint8_t)
#undef CP_JSON_FIELD

template <int V> void JSONSerialization<V>::enter(const char* name, JSONValue::Type kind, uint64_t* size) {
    const bool inArray = current_->type() == JSONValue::Array;
    JSONValue* target;
    if constexpr (V == 0) {
        const char* op = opName(kind, true);
        if (inArray && name)
            throw Error(std::string(op) + "(" + quoted(name) + ") current container is an array, so cannot have named members");
        if (!inArray && !name)
            throw Error(std::string(op) + "() current container is an object, so members must be named");
        JSONValue fresh = kind == JSONValue::Array ? JSONValue::makeArray(0) : JSONValue::makeObject();
        if (inArray) {
            current_->push_back(std::move(fresh));
            // index_ was the size before push_back, so it addresses the new element. Appending can
            // move only siblings that are already closed; current_ and the pointers in saved_
            // refer to this array and its ancestors.
            target = &(*current_)[index_];
        } else {
            auto r = current_->insert(name, fresh);
            if (!r.second) throw Error("member " + quoted(name) + " already exists");
            // The cursor must point at the value inside the tree, not at the local fresh, or later
            // fields would be lost.
            target = &r.first->second;
        }
    } else {
        if (!inArray && !name)
            throw Error(std::string(opName(kind, true)) + "() current container is an object, so members must be named");
        target = &take(name);
        if (target->type() != kind) {
            if (current_->type() == JSONValue::Array) ++index_; // the path names the element
            throw Error(fieldLocation(name) + (kind == JSONValue::Array ? " is not an array" : " is not an object"));
        }
        // Filled for the checker as well as the reader; the writer leaves the caller's variable
        // alone.
        if (size && kind == JSONValue::Array) *size = target->arraySize();
    }
    // The parent's count is saved already advanced past this child, so leave can restore it
    // unchanged. Entering element 2 of an array saves 3, and path subtracts 1 to print [2]. Under
    // an object the count is not used.
    saved_.emplace_back(current_, index_ + 1);
    current_ = target;
    index_ = 0;
}

// Returns the cursor to the parent and checks that the call fits what was open. The pop comes
// before those checks because the name is looked up in the parent, so a mismatch throws with the
// cursor already moved.
template <int V> void JSONSerialization<V>::leave(const char* name, JSONValue::Type kind) {
    const char* op = opName(kind, false);
    JSONValue* closed = current_;
    if constexpr (V != 0) {
        // Elements left unread mean that caller and document disagree on the length. With 3 saved
        // and 2 read the text ends in "holds 3 values, not 2"; the opposite case is caught
        // earlier, by take.
        if (kind == JSONValue::Array && closed->arraySize() != index_) {
            // Named as the array itself (as it is before its first element is read), as one too
            // short is.
            const uint64_t read = index_;
            index_ = 0;
            const std::string where = fieldLocation(nullptr);
            index_ = read;
            throw Error(where + " holds " + std::to_string(closed->arraySize()) + " values, not " + std::to_string(read));
        }
    }
    if (saved_.empty()) // leaving the root would leave the document
        throw Error(std::string(op) + "(" + quoted(name) + ") has no matching " + opName(kind, true));
    current_ = saved_.back().first;
    index_ = saved_.back().second;
    saved_.pop_back();
    if (current_->type() == JSONValue::Object) {
        if (!name) throw Error(std::string(op) + "() current container is an object, so members must be named");
        if (closed->type() != kind) {
            throw Error(std::string(op) + "(" + quoted(name) +
                        (kind == JSONValue::Array ? ") current item is an object not an array"
                                                  : ") current item is an array not an object"));
        }
        // Compared by address, which catches closing a sibling of the same kind: opening "a" and
        // then closing "b" finds a different value.
        if (&current_->at(name) != closed) {
            throw Error(std::string(op) + "(" + quoted(name) +
                        (kind == JSONValue::Array ? ") does not match current array" : ") does not match current object"));
        }
    } else if (current_->type() == JSONValue::Array && name) {
        throw Error(std::string(op) + "(" + quoted(name) + ") current container is an array, so cannot have named members");
    }
}

template <int V> std::string JSONSerialization<V>::fieldLocation(const char* name) const {
    // An element of an array just read was already counted: path() names it by index_ - 1.
    return (location_.empty() ? "" : location_ + ": ") + "field " + quoted(path(name).c_str());
}

// Rebuilds the dotted path from the outermost container inwards. Under an object root, field "x"
// in element 2 of array "a" has saved_ holding the root and then "a" with count 3; the loop yields
// "a", then "[2]", and the name completes "a[2].x".
template <int V> std::string JSONSerialization<V>::path(const char* name) const {
    std::string p;
    auto addName = [&p](const std::string& n) {
        if (!p.empty()) p += '.';
        p += n;
    };
    if (!saved_.empty()) {
        const JSONValue* walked = saved_.front().first;
        for (size_t i = 1; i < saved_.size(); ++i) {
            const JSONValue* c = saved_[i].first;
            if (walked->type() == JSONValue::Object) addName(memberName(*walked, c));
            if (c->type() == JSONValue::Array) p += "[" + std::to_string(saved_[i].second - 1) + "]";
            walked = c;
        }
        // The innermost container is current_ and not yet in saved_, so its name is added after
        // the loop.
        if (walked->type() == JSONValue::Object) addName(memberName(*walked, current_));
    }
    // An array entered but not yet read from is named itself.
    if (current_->type() == JSONValue::Array && index_ > 0) p += "[" + std::to_string(index_ - 1) + "]";
    if (name) addName(name);
    return p;
}

// The member templates are defined in this file, so the variants others link against have to be
// instantiated here. Constructors whose requires clause does not hold for a variant are left out
// of it.
template class JSONSerialization<0>;
template class JSONSerialization<1>;
template class JSONSerialization<2>;

} // namespace cp
