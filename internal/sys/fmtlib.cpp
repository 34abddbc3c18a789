// fmt's compiled part, built into the program instead of loaded from
// libfmt.so: a start then maps no C++ library at all (the program links the
// C++ runtime statically, see cmd/varnex/CMakeLists.txt), and the loader
// resolves no symbol of either. Every source includes <fmt/format.h> as
// usual; the functions it declares and does not define are defined here
// once, from the implementation header Debian's fmt ships beside it.
#include <fmt/format.h>
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {
// The templates <fmt/format.h> declares extern for char; the other
// functions of format-inl.h are not templates and are defined by the
// include itself.
template auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl<char>(locale_ref) -> char;
template auto dragonbox::to_decimal<float>(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal<double>(double x) noexcept -> dragonbox::decimal_fp<double>;
}  // namespace detail
FMT_END_NAMESPACE
