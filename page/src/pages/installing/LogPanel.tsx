import { useEffect, useRef } from 'preact/hooks';

interface Props {
  error: string | null;
  lines: readonly string[];
  placeholder: string | null;
}

/** Follows the end of the log: on opening with lines in it and whenever lines are added. */
export function LogPanel({ error, lines, placeholder }: Props) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = panel.current;
    if (el && lines.length > 0) el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
  }, [lines]);
  return (
    <div ref={panel} class="log-panel" role="log" aria-label="Installation log" tabIndex={0}>
      {error !== null && <p class="log-panel__error">{error}</p>}
      {placeholder !== null && <p class="log-panel__line">{placeholder}</p>}
      {lines.map((line, i) => (
        <p key={i} class="log-panel__line">
          {line}
        </p>
      ))}
    </div>
  );
}
