// The quadrature card library stand-in: the nine functions qx looks up, each handed
// to the simulated cards.  Nothing else is exported.  Built once more without
// ED2SetPosition2 (QUADSIM_LACK_ONE_EXPORT) to stand for an incomplete library.
#include "position/quadrature_card.h"
#include "quadsim_internal.h"

#if defined(_WIN32)
#define SEI_EXPORT extern "C" __declspec(dllexport)
#else
#define SEI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

SEI_EXPORT int32_t InitializeSEI(int32_t device, int32_t mode)
{
    return qx::sim::quadsim::initialize(device, mode);
}
SEI_EXPORT int32_t IsInitialized(void)
{
    return qx::sim::quadsim::is_initialized();
}
SEI_EXPORT int32_t CloseSEI(void)
{
    return qx::sim::quadsim::close();
}
SEI_EXPORT int32_t ResetSEI(void)
{
    return qx::sim::quadsim::reset();
}
SEI_EXPORT int32_t ED2SetOrigin(int32_t device)
{
    return qx::sim::quadsim::set_origin(device);
}
SEI_EXPORT int32_t ED2GetPosition1(int32_t device, int32_t *position)
{
    return qx::sim::quadsim::get_position(device, 1, position);
}
SEI_EXPORT int32_t ED2GetPosition2(int32_t device, int32_t *position)
{
    return qx::sim::quadsim::get_position(device, 2, position);
}
SEI_EXPORT int32_t ED2SetPosition1(int32_t device, int32_t position)
{
    return qx::sim::quadsim::set_position(device, 1, position);
}
#ifndef QUADSIM_LACK_ONE_EXPORT
SEI_EXPORT int32_t ED2SetPosition2(int32_t device, int32_t position)
{
    return qx::sim::quadsim::set_position(device, 2, position);
}
#endif
