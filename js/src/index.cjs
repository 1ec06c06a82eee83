// SPDX-License-Identifier: MIT
// require() of the package. It is an ES module whose WebAssembly module is
// loaded by a top-level await, which require() cannot wait for.
'use strict';

const error = new Error(
  "videzurariv is an ES module and cannot be loaded with require(): use import { Index } from 'videzurariv', " +
    "or from CommonJS const { Index } = await import('videzurariv')",
);
error.code = 'ERR_REQUIRE_ESM';
throw error;
