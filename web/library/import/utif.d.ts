// The parts of the TIFF decoder the import uses.
declare module "utif" {
  interface Ifd {
    width: number;
    height: number;
    [key: string]: unknown;
  }
  function decode(buffer: ArrayBuffer | Uint8Array): Ifd[];
  function decodeImage(buffer: ArrayBuffer | Uint8Array, ifd: Ifd, ifds?: Ifd[]): void;
  function toRGBA8(ifd: Ifd): Uint8Array;
  function encodeImage(rgba: Uint8Array | ArrayBuffer, width: number, height: number, metadata?: object): ArrayBuffer;
  const UTIF: { decode: typeof decode; decodeImage: typeof decodeImage; toRGBA8: typeof toRGBA8; encodeImage: typeof encodeImage };
  export default UTIF;
}
