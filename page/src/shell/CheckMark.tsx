import { CHECK_MARK, StrokeIcon } from '../widgets/StrokeIcon';

/** The check mark shared by completed steps and the success states. */
export function CheckMark({ class: className, strokeWidth }: { class: string; strokeWidth: number }) {
  return <StrokeIcon class={className} strokeWidth={strokeWidth} path={CHECK_MARK} />;
}
