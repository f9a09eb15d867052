#pragma once
// A feature's hold on the roles of its window that it uses, named in its type:
// Roles<DocumentSteps, UserMessages> reaches the shown document and the user, nothing else.
// Made from the window (anything implementing each role) or from a wider Roles; empty when
// made from none.
#include "ui/services/document_steps.h"
#include "ui/services/feature_actions.h"
#include "ui/services/file_operations.h"
#include "ui/services/page_selection.h"
#include "ui/services/tool_panels.h"
#include "ui/services/user_libraries.h"
#include "ui/services/user_messages.h"

#include <cstddef>
#include <tuple>
#include <type_traits>

namespace vivuruzoriz {

template <class... R>
class Roles {
public:
    template <class T>
    static constexpr bool has = (std::is_same_v<T, R> || ...);

    Roles(std::nullptr_t = nullptr) {}
    template <class W>
        requires(std::is_convertible_v<W*, R*> && ...)
    Roles(W* window) : roles_{window ? static_cast<R*>(window) : nullptr...}
    {
    }
    template <class W>
        requires(std::is_convertible_v<W*, R*> && ...)
    Roles(W& window) : Roles(&window)
    {
    }
    template <class... S>
        requires(Roles<S...>::template has<R> && ...)
    Roles(const Roles<S...>& wider) : roles_{wider.template get<R>()...}
    {
    }

    explicit operator bool() const { return std::get<0>(roles_) != nullptr; }
    // One role, for a function that takes just that one.
    template <class T>
        requires has<T>
    operator T&() const
    {
        return *get<T>();
    }
    template <class T>
    T* get() const
    {
        return std::get<T*>(roles_);
    }

    DocumentSteps& steps() const
        requires has<DocumentSteps>
    {
        return *get<DocumentSteps>();
    }
    UserMessages& messages() const
        requires has<UserMessages>
    {
        return *get<UserMessages>();
    }
    PageSelection& pages() const
        requires has<PageSelection>
    {
        return *get<PageSelection>();
    }
    FileOperations& files() const
        requires has<FileOperations>
    {
        return *get<FileOperations>();
    }
    ToolPanels& panels() const
        requires has<ToolPanels>
    {
        return *get<ToolPanels>();
    }
    UserLibraries& libraries() const
        requires has<UserLibraries>
    {
        return *get<UserLibraries>();
    }
    FeatureActions& actions() const
        requires has<FeatureActions>
    {
        return *get<FeatureActions>();
    }

private:
    std::tuple<R*...> roles_{};
};

}  // namespace vivuruzoriz
