// CommonJS, as an older project requires the package: node require.cjs
// SOURCE IMAGE round-trips SOURCE through crunch, decrunchSync after init,
// writes the image to IMAGE and prints the rest as JSON.
const { readFileSync, writeFileSync } = require("node:fs");
const vormex = require("vormex");

const [sourcePath, imagePath] = process.argv.slice(2);
const source = new Uint8Array(readFileSync(sourcePath));
vormex.crunch(source, { efficiency: "good", level: 5 }).then((image) => {
  const back = vormex.decrunchSync(image);
  writeFileSync(imagePath, image);
  console.log(JSON.stringify({ same: Buffer.from(back).equals(Buffer.from(source)), table: vormex.inspect(image).table }));
});
