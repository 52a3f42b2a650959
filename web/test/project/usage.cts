// The CommonJS side of the declarations under nodenext: require's types.
import vormex = require("vormex");

export async function useRequired(bytes: Uint8Array): Promise<boolean> {
  const image: Uint8Array = await vormex.crunch(bytes, { efficiency: "best" });
  return vormex.testSync(image) === vormex.PPERR.OK;
}
