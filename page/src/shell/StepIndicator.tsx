import { STEPS } from '../state';
import { CheckMark } from './CheckMark';

type StepStatus = 'done' | 'current' | 'ahead';

function statusOf(index: number, current: number): StepStatus {
  if (index < current) return 'done';
  return index === current ? 'current' : 'ahead';
}

export function StepIndicator({ current }: { current: number }) {
  return (
    <ol class="steps" aria-label="Installation steps">
      {STEPS.map((step, index) => {
        const status = statusOf(index, current);
        const last = index === STEPS.length - 1;
        return (
          <li
            key={step.id}
            class={`step step--${status}`}
            aria-current={status === 'current' ? 'step' : undefined}
          >
            <span class="step__circle">
              {status === 'done' ? <CheckMark class="step__check" strokeWidth={3} /> : index + 1}
            </span>
            <span class="step__label">{step.label}</span>
            {!last && (
              <span
                class={`step__connector${index < current ? ' step__connector--done' : ''}`}
                aria-hidden="true"
              />
            )}
          </li>
        );
      })}
    </ol>
  );
}
