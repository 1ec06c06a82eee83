/* Export and calling conventions shared by the VidEzuRariv public headers. */
#ifndef VIDEZURARIV_GEN_EXPORT_H
#define VIDEZURARIV_GEN_EXPORT_H

#if defined(_WIN32)
#if defined(VIDEZURARIV_BUILD)
#define GEN_API __declspec(dllexport)
#else
#define GEN_API __declspec(dllimport)
#endif
#else
#define GEN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define GEN_EXTERN_C_BEGIN extern "C" {
#define GEN_EXTERN_C_END }
#else
#define GEN_EXTERN_C_BEGIN
#define GEN_EXTERN_C_END
#endif

#endif
