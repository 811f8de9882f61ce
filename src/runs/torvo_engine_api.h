#pragma once
/* Entry points of the engine library TorvoEngine_native64.dll, which computes
 * one case inside the calling process, step by step.
 *
 * Every entry point returns 0 on success. Texts come as NUL-terminated copies
 * with their lengths by value after the other arguments: without the NUL,
 * except for TRV_MAIN_INIT, whose length counts it. Numbers go by address.
 *
 * Order of a run: TRV_MAIN_INIT, TRV_LOAD_DATA, TRV_STEADY_DATA_INIT, then
 * TRV_STEADY_COMP_INIT and TRV_STEADY_COMPUTE; the first transient step is
 * preceded by TRV_STEADY_FINAL and TRV_UNSTEADY_INIT, each step is one
 * TRV_UNSTEADY_COMPUTE with the number of the step (1 for the first); the end
 * is TRV_UNSTEADY_FINAL (when a step was computed; it may come twice),
 * TRV_STEADY_FINAL (when no step finalised the steady part) and
 * TRV_MAIN_FINAL.
 *
 * Handles: TRV_GETCOMPONENTHANDLE takes a component's name prefix and name
 * and answers -1 for an unknown component; TRV_GETPROPERTYHANDLE takes a
 * component handle and a property description and answers -1 for an unknown
 * property and -3 for a property the engine does not serve. Any other answer
 * is the handle.
 *
 * Values: TRV_GETVALUES, TRV_SETVALUES and TRV_GETVECTOR take the two handles,
 * a buffer and its count of doubles; they answer -1 for a bad component
 * handle, -2 for a bad property handle and TRV_GETVECTOR -3 for a buffer too
 * small for the vector.
 *
 * The five entry points by name (TRV_GETVALUESBYNAME to
 * TRV_GETCOMPOSITIONVECTOR) take the prefix, the name and the description,
 * the buffer, its count and the three lengths. The library must export them,
 * though the driver never calls them.
 */
#include <stddef.h>

#if defined(__GNUC__)
#define TORVO_ENGINE_API __attribute__((visibility("default")))
#else
#define TORVO_ENGINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

TORVO_ENGINE_API int TRV_MAIN_INIT(const char* case_path, size_t length);
TORVO_ENGINE_API int TRV_LOAD_DATA(void);
TORVO_ENGINE_API int TRV_STEADY_DATA_INIT(void);
TORVO_ENGINE_API int TRV_STEADY_COMP_INIT(void);
TORVO_ENGINE_API int TRV_STEADY_COMPUTE(void);
TORVO_ENGINE_API int TRV_STEADY_FINAL(void);
TORVO_ENGINE_API int TRV_UNSTEADY_INIT(void);
TORVO_ENGINE_API int TRV_UNSTEADY_COMPUTE(int* step);
TORVO_ENGINE_API int TRV_UNSTEADY_FINAL(void);
TORVO_ENGINE_API int TRV_MAIN_FINAL(void);
TORVO_ENGINE_API int TRV_GET_CURRENT_TIME(double* out);
TORVO_ENGINE_API int TRV_GET_DELTA_T(double* out);
TORVO_ENGINE_API int TRV_GET_START_TIME(double* out);
TORVO_ENGINE_API int TRV_GET_END_TIME(double* out);
TORVO_ENGINE_API int TRV_GETCOMPONENTHANDLE(const char* prefix, const char* name, size_t prefix_length,
                                            size_t name_length);
TORVO_ENGINE_API int TRV_GETPROPERTYHANDLE(const int* component_handle, const char* description, size_t length);
TORVO_ENGINE_API int TRV_GETVALUES(const int* component_handle, const int* property_handle, double* values,
                                   int* count);
TORVO_ENGINE_API int TRV_SETVALUES(const int* component_handle, const int* property_handle, double* values,
                                   int* count);
TORVO_ENGINE_API int TRV_GETVECTOR(const int* component_handle, const int* property_handle, double* values,
                                   int* count);
TORVO_ENGINE_API int TRV_GETVALUESBYNAME(const char* prefix, const char* name, const char* description,
                                         double* values, int* count, size_t prefix_length, size_t name_length,
                                         size_t description_length);
TORVO_ENGINE_API int TRV_SETVALUESBYNAME(const char* prefix, const char* name, const char* description,
                                         double* values, int* count, size_t prefix_length, size_t name_length,
                                         size_t description_length);
TORVO_ENGINE_API int TRV_GETVECTOR_BY_NAME(const char* prefix, const char* name, const char* description,
                                           double* values, int* count, size_t prefix_length, size_t name_length,
                                           size_t description_length);
TORVO_ENGINE_API int TRV_GETCOMPOSITION(const char* prefix, const char* name, const char* description,
                                        double* values, int* count, size_t prefix_length, size_t name_length,
                                        size_t description_length);
TORVO_ENGINE_API int TRV_GETCOMPOSITIONVECTOR(const char* prefix, const char* name, const char* description,
                                              double* values, int* count, size_t prefix_length,
                                              size_t name_length, size_t description_length);

/* The same entry points as pointer types, for a caller that resolves them
 * at run time. */
typedef int (*trv_path_function)(const char*, size_t);                   /* TRV_MAIN_INIT */
typedef int (*trv_action_function)(void);                                /* TRV_LOAD_DATA ... TRV_MAIN_FINAL */
typedef int (*trv_step_function)(int*);                                  /* TRV_UNSTEADY_COMPUTE */
typedef int (*trv_time_function)(double*);                               /* TRV_GET_CURRENT_TIME ... */
typedef int (*trv_component_handle_function)(const char*, const char*, size_t, size_t);
typedef int (*trv_property_handle_function)(const int*, const char*, size_t);
typedef int (*trv_values_function)(const int*, const int*, double*, int*); /* by handles */
typedef int (*trv_by_name_function)(const char*, const char*, const char*, double*, int*, size_t, size_t,
                                    size_t);                             /* by names */

#ifdef __cplusplus
}
#endif
