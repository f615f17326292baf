// The trace events of a checkpoint object: a named source that hands each event, with its
// optional text, to the observers attached to it. Nothing is done when none is attached.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cp {

class CheckpointEventSource {
public:
    using Observer = std::function<void(const char* text)>;

    struct Field {
        std::string name;
        std::string description;
        unsigned type;    // 5: text
        unsigned size;    // 0: variable length
        unsigned maxSize; // bytes, for variable-length fields
    };

    CheckpointEventSource(std::string name, std::string description)
        : name_(std::move(name)), description_(std::move(description)) {}

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    const std::vector<Field>& fields() const { return fields_; }
    void addEventFieldType(Field f) { fields_.push_back(std::move(f)); }

    void attach(Observer o) { observers_.push_back(std::move(o)); }
    void fire(const char* text = nullptr) const {
        for (const Observer& o : observers_) o(text);
    }

private:
    std::string name_;
    std::string description_;
    std::vector<Field> fields_;
    std::vector<Observer> observers_;
};

} // namespace cp
