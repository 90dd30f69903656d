// Screens load with their own code when first opened, so that the sign-in page
// and each screen fetch only what they show.

import { lazy, type ComponentType } from 'react';

/** A named export of a module, loaded when first rendered (inside a Suspense). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyPage<M extends Record<string, any>, K extends keyof M>(load: () => Promise<M>, name: K): ComponentType {
  return lazy(async () => ({ default: (await load())[name] as ComponentType }));
}
