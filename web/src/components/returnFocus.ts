// Dialogs that are removed as they close (rendered only while open) skip the
// dialog's own return of focus; this brings the focus back to what opened them.

import { useCallback, useRef } from 'react';

export function useReturnFocus() {
  const opener = useRef<HTMLElement | null>(null);
  /** Call as the dialog opens: remembers the focused control. */
  const remember = useCallback(() => {
    opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  }, []);
  /** Call as the dialog closes: focuses that control again once the dialog is gone. */
  const restore = useCallback(() => {
    const el = opener.current;
    opener.current = null;
    if (el) requestAnimationFrame(() => el.isConnected && el.focus());
  }, []);
  return { remember, restore };
}
