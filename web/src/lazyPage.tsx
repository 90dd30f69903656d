// Screens load with their own code when first opened, so that the sign-in page
// and each screen fetch only what they show. A screen whose code was fetched
// ahead (preloadPage) renders at once, without a round through Suspense.

import { lazy, useState, type ComponentType } from 'react';

const preloaders = new Map<string, () => Promise<void>>();

/** A named export of a module, loaded when first rendered (inside a Suspense). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyPage<M extends Record<string, any>, K extends keyof M & string>(load: () => Promise<M>, name: K): ComponentType {
  let loaded: ComponentType | null = null;
  const fetchCode = async () => {
    loaded ??= (await load())[name] as ComponentType;
    return loaded;
  };
  const Lazy = lazy(async () => ({ default: await fetchCode() }));
  preloaders.set(name, async () => void (await fetchCode()));
  function Page() {
    // Chosen once per mount: switching between the two later would remount the
    // screen and lose what was typed into it.
    const [Loaded] = useState(() => loaded);
    return Loaded ? <Loaded /> : <Lazy />;
  }
  Page.displayName = `Page(${name})`;
  return Page;
}

/** Fetches a screen's code ahead of its first opening; unknown names are ignored. */
export function preloadPage(name: string): void {
  void preloaders.get(name)?.().catch(() => {
    // Opening the screen tries again and shows the failure there.
  });
}
