// Injected into the CommonJS build (index.cjs) for import.meta.url, which
// CommonJS lacks: the files beside it are found the same way.
import { pathToFileURL } from "node:url";

export const importMetaUrl = pathToFileURL(__filename).href;
