// SPDX-License-Identifier: MIT
/**
 * @file gen_export.h
 * @brief Export and linkage macros shared by the public headers.
 */
#ifndef VIDEZURARIV_GEN_EXPORT_H
#define VIDEZURARIV_GEN_EXPORT_H

/**
 * @def GEN_API
 * @brief Marks a function exported by the library: dllexport while the
 * library itself is built (VIDEZURARIV_BUILD), dllimport for its users on
 * Windows, default visibility elsewhere.
 */
#if defined(_WIN32)
#if defined(VIDEZURARIV_BUILD)
#define GEN_API __declspec(dllexport)
#else
#define GEN_API __declspec(dllimport)
#endif
#else
#define GEN_API __attribute__((visibility("default")))
#endif

/**
 * @def GEN_EXTERN_C_BEGIN
 * @brief Opens C linkage for the declarations that follow when compiled as
 * C++; nothing in C.
 * @def GEN_EXTERN_C_END
 * @brief Closes what #GEN_EXTERN_C_BEGIN opened.
 */
#ifdef __cplusplus
#define GEN_EXTERN_C_BEGIN extern "C" {
#define GEN_EXTERN_C_END }
#else
#define GEN_EXTERN_C_BEGIN
#define GEN_EXTERN_C_END
#endif

#endif
