#pragma once
// The process's controllers, one per type: put (its init hook runs), found by type, removed
// (its close hook runs) unless registered permanently. Main thread only.

#include <QString>

#include <map>
#include <memory>
#include <typeindex>

class Controller {
public:
    virtual ~Controller() = default;
    virtual void onInit() {}
    virtual void onClose() {}
};

class ControllerRegistry {
public:
    static ControllerRegistry& instance();

    ~ControllerRegistry();  // closes what is left, newest first

    template <typename T>
    T& put(std::unique_ptr<T> controller, bool permanent = false) {
        T& placed = *controller;
        insert(std::type_index(typeid(T)), std::shared_ptr<Controller>(std::move(controller)), permanent);
        return placed;
    }

    // Registers a process-wide instance that lives on its own (the registry never deletes it).
    template <typename T>
    T& putInstance(T& instance, bool permanent = false) {
        insert(std::type_index(typeid(T)), std::shared_ptr<Controller>(std::shared_ptr<Controller>(), &instance), permanent);
        return instance;
    }

    template <typename T>
    T* find() const {
        return static_cast<T*>(lookup(std::type_index(typeid(T))));
    }

    // False for a permanent or unknown controller.
    template <typename T>
    bool remove() {
        return erase(std::type_index(typeid(T)));
    }

    // Closes and drops every controller, permanent ones too (tests, the process's end).
    void clear();

private:
    struct Entry {
        std::shared_ptr<Controller> controller;  // owned, or an instance that lives on its own
        bool permanent;
        int order;
    };

    void insert(std::type_index type, std::shared_ptr<Controller> controller, bool permanent);
    Controller* lookup(std::type_index type) const;
    bool erase(std::type_index type);

    std::map<std::type_index, Entry> entries_;
    int nextOrder_ = 0;
};
