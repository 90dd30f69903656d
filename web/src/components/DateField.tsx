// A date typed and shown as dd/mm/yyyy whatever the browser's language, which
// its owner keeps as "YYYY-MM-DD" ('' while the text names no day).

import { TextInput, type TextInputProps } from '@mantine/core';
import { useState } from 'react';
import { dayText, readDayText } from '../lib/stay';

type Props = Omit<TextInputProps, 'value' | 'onChange' | 'type'> & {
  value: string;
  onChange: (iso: string) => void;
};

export function DateField({ value, onChange, error, onBlur, ...rest }: Props) {
  const [text, setText] = useState(() => dayText(value));
  const [shown, setShown] = useState(value);
  const [left, setLeft] = useState(false);
  // A value set from outside (a default, a reset) replaces the text; a half-typed
  // date, which the owner holds as '', stays as typed.
  if (value !== shown) {
    setShown(value);
    const typed = readDayText(text);
    if (value === '' ? typed !== null : typed !== value) setText(dayText(value));
  }
  const unreadable = left && text.trim() !== '' && readDayText(text) === null;
  return (
    <TextInput
      {...rest}
      value={text}
      placeholder="dd/mm/yyyy"
      maxLength={10}
      autoComplete="off"
      error={error ?? (unreadable ? 'Use dd/mm/yyyy' : undefined)}
      onChange={(e) => {
        const t = e.currentTarget.value;
        setText(t);
        onChange(readDayText(t) ?? '');
      }}
      onBlur={(e) => {
        setLeft(true);
        onBlur?.(e);
      }}
    />
  );
}
