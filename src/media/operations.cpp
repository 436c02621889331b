/*
 * Names the route of a request and holds the table that ties each route to the function carrying
 * it out.
 */
#include "media/operations.hpp"

#include "media/annotations.hpp"
#include "media/gif_export.hpp"
#include "media/presenter.hpp"
#include "media/still_animation.hpp"

#include <initializer_list>

namespace velmox_media {

std::string_view route(Request const& request)
{
    // Two entries of the table take an Export request, so the case alone does not settle the
    // route; the format does.
    if (auto const* export_ = std::get_if<request::Export>(&request); export_ && export_->spec.format == ExportFormat::Gif)
        return gif_export_route;
    return operation_name(request);
}

std::span<Operation const> operations()
{
    // One line per operation, for example `operation<request::Inspect, inspect>(),` or
    // `operation<request::Export, export_gif>(gif_export_route),`.
    static constexpr std::initializer_list<Operation> built = {
        operation<request::Inspect, inspect>(),
        operation<request::Export, export_movie>(),
        operation<request::Export, export_gif>(gif_export_route),
        operation<request::AnimateStill, animate_still>(),
        operation<request::FlattenPresenter, flatten_presenter>(),
        operation<request::RenderAnnotations, render_annotations>(),
    };
    // The span points into the static list, so it stays valid after the return.
    return { built.begin(), built.end() };
}

}
