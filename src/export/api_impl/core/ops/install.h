// Makes the core's signed-in node, node list, folder tab, connection state and joined-space calls
// answer with the bodies of this area. Also done by a static initialiser of this package (linked
// whole into the library); tests that link the package statically call it.
#pragma once

namespace pc::api_impl::core_ops {

void InstallNodeCalls();

}  // namespace pc::api_impl::core_ops
