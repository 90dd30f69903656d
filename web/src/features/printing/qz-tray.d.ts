// The qz-tray package ships no types; ./qz.ts says which part of it is used.
declare module 'qz-tray' {
  const qz: unknown;
  export default qz;
}
